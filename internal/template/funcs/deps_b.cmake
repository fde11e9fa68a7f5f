# Static archives found by the top-level CMake; OpenSSL's static libcrypto needs threads and dl.
target_link_libraries(ostra_template_funcs PRIVATE
    ${CRYPTO_STATIC} ${RE2_STATIC} ${CRYPT_STATIC} ${Z_STATIC} Threads::Threads ${CMAKE_DL_LIBS})
