// Failures on demand for start-up tests: a class that cannot be registered,
// the nth window of a class that cannot be created. Names are kept in
// lower case, as classes are matched.
#include <vector>

#include "core.h"

namespace flashdl {
namespace user {

namespace {

struct FailCreate {
    std::string cls;
    int nth;
};

std::vector<std::string> fail_registers;
std::vector<FailCreate> fail_creates;

}  // namespace

bool register_fails(const std::string &class_name)
{
    for (const std::string &f : fail_registers)
        if (f == class_name)
            return true;
    return false;
}

bool create_fails(const std::string &class_name, int nth)
{
    for (const FailCreate &f : fail_creates)
        if (f.cls == class_name && f.nth == nth)
            return true;
    return false;
}

void faults_reset()
{
    fail_registers.clear();
    fail_creates.clear();
}

void fail_register_class(const char *class_name) { fail_registers.push_back(lower(name_of(class_name))); }

void fail_create(const char *class_name, int nth) { fail_creates.push_back({lower(name_of(class_name)), nth}); }

}  // namespace user
}  // namespace flashdl
