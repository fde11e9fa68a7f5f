// Decodes standard input and encodes it again, or prints the error: the project's side of the
// reference comparison, handy when adding fixtures.
#include <iostream>
#include <iterator>
#include <string>

#include "internal/yaml/yaml.hpp"

int main() {
    std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto v = ostra::yaml::Decode(in);
    if (!v) {
        std::cerr << v.error().message() << "\n";
        return 1;
    }
    auto out = ostra::yaml::Encode(*v);
    if (!out) {
        std::cerr << out.error().message() << "\n";
        return 1;
    }
    std::cout << *out;
    return 0;
}
