// env_map.h - a stand-in for getenv in tests: the variables a test sets in
// `vars`, and nothing else, through `env`.
#pragma once
#include <functional>
#include <map>
#include <string>

namespace flashdl {
namespace test {

struct EnvMap {
    std::map<std::string, std::string> vars;
    std::function<const char *(const char *)> env = [this](const char *name) -> const char * {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
};

}  // namespace test
}  // namespace flashdl
