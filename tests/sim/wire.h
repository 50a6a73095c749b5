// wire.h - a minimal line for driving a modem endpoint in virtual time.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "image_writer.h"
#include "modem.h"

namespace flashdl {

// An image of the kind its name says, as image_for_name makes it.
inline std::string test_image(const std::string &name, uint64_t bytes, uint64_t seed = 7)
{
    std::string s, why;
    EXPECT_TRUE(image_for_name(name, bytes, seed, &s, &why)) << name << ": " << why;
    return s;
}

// A folder of this test process's own, gone when the process ends: the
// files have fixed names, and other test processes (or other builds on the
// same machine) write the same.
inline const std::string &test_dir()
{
    struct Dir {
        std::string path;
        ~Dir()
        {
            std::error_code e;
            std::filesystem::remove_all(path, e);
        }
    };
    static const Dir dir{[] {
        std::string t = testing::TempDir() + "/flashdl-sim-XXXXXX";
        if (!mkdtemp(&t[0]))
            ADD_FAILURE() << "no folder for the test's files: " << t;
        return t;
    }()};
    return dir.path;
}

// Writes a file of that folder; its path.
inline std::string write_test_file(const std::string &name, const std::string &content)
{
    std::string path = test_dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

constexpr nsec kCharTime = kSec * 10 / 115200;  // 8N1

struct Wire {
    std::unique_ptr<SimEndpoint> ep;
    Modem *modem = nullptr;
    nsec t = 0;
    std::string got;        // everything the modem sent
    bool honour_cts = true;

    explicit Wire(const std::string &setting)
    {
        std::string why;
        ep = modem_endpoint_create(setting, &why);
        EXPECT_TRUE(ep) << setting << ": " << why;
        modem = as_modem(ep.get());
        ep->advance(0);
    }

    void collect()
    {
        uint8_t b;
        while (ep->take_output(t, &b)) got += (char)b;
    }
    // Lets time pass up to `until`.
    void run_to(nsec until)
    {
        for (;;) {
            ep->advance(t);
            collect();
            nsec n = ep->next_event();
            if (n <= t) n = t + 1;
            if (n > until) break;
            t = n;
        }
        if (until > t) t = until;
        ep->advance(t);
        collect();
    }
    void run_for(nsec d) { run_to(t + d); }
    // Sends bytes one character time apart, holding while CTS is off.
    // False when CTS never comes back.
    bool send(const std::string &bytes)
    {
        for (unsigned char c : bytes) {
            while (honour_cts && !ep->cts()) {
                nsec n = ep->next_event();
                if (n == kNever) return false;
                run_to(std::max(n, t + 1));
            }
            run_to(t + kCharTime);
            ep->receive(c, t);
        }
        return true;
    }
    // Waits until the received text holds `text` (anywhere, case-sensitive);
    // false at the deadline.
    bool wait_for(const std::string &text, nsec limit, size_t from = 0)
    {
        nsec deadline = t + limit;
        for (;;) {
            if (got.find(text, from) != std::string::npos) return true;
            if (t >= deadline) return false;
            nsec n = ep->next_event();
            run_to(std::min(std::max(n, t + 1), deadline));
        }
    }
    // Sends a command and returns what came back within `limit`.
    std::string ask(const std::string &cmd, nsec limit = 500 * kMs)
    {
        size_t from = got.size();
        send(cmd);
        run_for(limit);
        return got.substr(from);
    }
};

// The host's reply matcher: streaming, case-insensitive, and a mismatch
// starts nothing (so "OOK\r\n" does not complete "OK\r\n").
inline bool host_matches(const std::string &received, const std::string &reply)
{
    size_t k = 0;
    for (unsigned char b : received) {
        if (toupper((unsigned char)reply[k]) == toupper(b)) {
            if (++k == reply.size()) return true;
        } else {
            k = 0;
        }
    }
    return false;
}

}  // namespace flashdl
