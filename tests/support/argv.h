// argv.h - a command line as main() receives it, built from words, for
// calling a program's parser directly.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace flashdl {
namespace test {

// argv[0] is `program`, then the words, then the null main() also gets. The
// words are owned here, so the pointers live as long as this does.
class Argv {
public:
    Argv(const char *program, std::vector<std::string> words) : words_(std::move(words))
    {
        words_.insert(words_.begin(), program);
        for (std::string &w : words_)
            pointers_.push_back(w.data());
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words_.size()); }
    char **argv() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char *> pointers_;
};

}  // namespace test
}  // namespace flashdl
