// The operator's steps of driver.h: what to do when, and when to give up.
// Nothing here knows the host: the same code runs on the headless backend
// (driver.cpp) and on the real Windows (driver_win.cpp), which only call
// idle() at the program's idle moments and give it the time.
#include <algorithm>

#include "driver.h"

namespace flashdl {
namespace driver {

namespace {

nsec seconds(double s) { return s <= 0 ? 0 : static_cast<nsec>(s * 1e9 + 0.5); }

}  // namespace

void Program::wait_for(std::string what, std::function<bool(nsec)> ready, double within, std::function<void(nsec)> act)
{
    Step s;
    s.what = std::move(what);
    s.ready = std::move(ready);
    s.act = std::move(act);
    s.within = within;
    then(std::move(s));
}

void Program::pause(double seconds_)
{
    Step s;
    s.what = "a pause";
    s.after = seconds_;
    then(std::move(s));
}

void Program::act(std::string what, std::function<void(nsec)> a)
{
    Step s;
    s.what = std::move(what);
    s.act = std::move(a);
    then(std::move(s));
}

void Program::click_step(int id, std::string what)
{
    act("a click on " + what, [id](nsec) { click(id); });
}

void Program::download_when(std::string what, std::function<bool(nsec)> ready, double within,
                            std::function<void(nsec)> with_click)
{
    wait_for(what, std::move(ready), within, [with_click](nsec now) {
        click(ID_DOWNLOAD);
        if (with_click)
            with_click(now);
    });
    wait_for("the end of the download after " + what, [](nsec) { return idle(); }, within);
}

void Program::fail(const std::string &why)
{
    if (failure_.empty())
        failure_ = why;
}

nsec Program::idle(nsec now)
{
    nsec limit = watch ? watch(now) : user::kForever;
    while (!steps_.empty()) {
        Step &s = steps_.front();
        if (!armed_) {
            armed_ = true;
            due_ = std::max(now + seconds(s.after), s.at);
            deadline_ = s.within < 0 ? user::kForever : due_ + seconds(s.within);
        }
        if (now >= due_ && (!s.ready || s.ready(now))) {
            Step done = std::move(s);
            steps_.pop_front();
            armed_ = false;
            if (done.act)
                done.act(now);
            if (done.settle)
                return now;  // let the program take in what was just done
            continue;
        }
        if (now < deadline_) {
            nsec next = now < due_ ? due_ : deadline_;
            if (s.poll > 0)
                next = std::min(next, now + seconds(s.poll));
            return std::min(limit, next);
        }
        Step gone = std::move(s);
        steps_.pop_front();
        armed_ = false;
        if (gone.give_up) {
            gone.give_up();
        } else {
            fail("gave up waiting for " + gone.what + "; pane 1 \"" + pane(1) + "\"");
            steps_.clear();
        }
    }
    if (when_done)
        when_done(now);
    else
        close();
    return now;
}

}  // namespace driver
}  // namespace flashdl
