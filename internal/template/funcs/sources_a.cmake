set(FUNCS_A_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/groups_a.cpp
  ${CMAKE_CURRENT_LIST_DIR}/convert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/casing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/splits.cpp
)
