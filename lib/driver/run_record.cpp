/*
 * Turns the stream of run events into facts that can be asked for later. The record is the events'
 * observer while it lives: take() reads the system's state at each event, brings the ports,
 * completions and current step up to date from it, files the event's own data, and then hands both
 * to on_event. Steps and images are referred to by index, and hashing_ runs parallel to images_,
 * so whatever drops entries must shift all of these together.
 */
#include "run_record.h"

#include <algorithm>

#include "sha256.h"

namespace flashdl {
namespace driver {

namespace {

void observe(const RunEvent *e, void *record) { static_cast<RunRecord *>(record)->take(*e); }

// Keeps the last `bound` bytes of what came in.
void keep_tail(std::string *s, const unsigned char *data, size_t n)
{
    // Appended whole and then cut, so a piece longer than the bound leaves its own last bytes.
    s->append(reinterpret_cast<const char *>(data), n);
    if (s->size() > kReceivedBound)
        s->erase(0, s->size() - kReceivedBound);
}

void keep_head(std::string *s, const unsigned char *data, size_t n)
{
    // With a bound of 100 and 90 bytes kept, a piece of 30 adds 10. The test above keeps the
    // unsigned subtraction from wrapping.
    if (s->size() < kReceivedBound)
        s->append(reinterpret_cast<const char *>(data), std::min(n, kReceivedBound - s->size()));
}

}  // namespace

struct RunRecord::Hashing : Sha256 {};

// The observer holds this address, so the record must not move before its destructor takes it off.
RunRecord::RunRecord() { run_events_observe(observe, this); }

RunRecord::~RunRecord() { run_events_observe(nullptr, nullptr); }

const std::string &RunRecord::pane(int n) const
{
    // Static, because the caller gets a reference that must outlive the call.
    static const std::string none;
    return n >= 0 && n < static_cast<int>(panes_.size()) ? panes_[n] : none;
}

// The pointer holds only until the next event, which may add or drop steps and so move them.
const StepFacts *RunRecord::last_step() const { return steps_.empty() ? nullptr : &steps_.back(); }

const StepFacts *RunRecord::last_script_step() const
{
    for (auto s = steps_.rbegin(); s != steps_.rend(); ++s)
        if (!s->step.identification)
            return &*s;
    return nullptr;
}

void RunRecord::add_reason(const std::string &subject, const std::string &line)
{
    // Lines stay in the order they first came, and a repeated one is kept once.
    std::vector<std::string> &all = reasons_[subject];
    if (std::find(all.begin(), all.end(), line) == all.end())
        all.push_back(line);
}

std::vector<std::string> RunRecord::reasons(const std::string &subject) const
{
    auto r = reasons_.find(subject);
    return r == reasons_.end() ? std::vector<std::string>() : r->second;
}

// The step that port `com` runs now, a new one when it moved to another row.
StepFacts *RunRecord::step_for(int com, const SystemMoment &m)
{
    if (com < 1 || com > 4 || !m.step.running())
        return nullptr;
    int &at = current_[com];
    if (at >= 0 && steps_[at].step.same(m.step))
        return &steps_[at];
    // Trimming may renumber `at`, which does no harm: it is set anew below.
    if (steps_.size() >= kStepsKept || images_.size() >= kImagesKept)
        forget_oldest();
    StepFacts s;
    s.com = com;
    s.step = m.step;
    s.started = clock_now();
    steps_.push_back(std::move(s));
    at = static_cast<int>(steps_.size()) - 1;
    return &steps_.back();
}

// The older half of the steps and of the images goes; what refers to them
// is moved along.
void RunRecord::forget_oldest()
{
    // Each list is halved only when it is itself full. If 10 steps were the bound, 5 would go:
    // index 7 becomes 2, and index 3 becomes -1.
    size_t steps = steps_.size() >= kStepsKept ? steps_.size() / 2 : 0;
    size_t images = images_.size() >= kImagesKept ? images_.size() / 2 : 0;
    steps_.erase(steps_.begin(), steps_.begin() + static_cast<long>(steps));
    images_.erase(images_.begin(), images_.begin() + static_cast<long>(images));
    hashing_.erase(hashing_.begin(), hashing_.begin() + static_cast<long>(images));
    for (int &at : current_)
        at = at < static_cast<int>(steps) ? -1 : at - static_cast<int>(steps);
    // An index of -1 stays -1 even when no step goes, since it is below 0 too.
    running_ = running_ < static_cast<int>(steps) ? -1 : running_ - static_cast<int>(steps);
    for (StepFacts &s : steps_)
        s.image = s.image < static_cast<int>(images) ? -1 : s.image - static_cast<int>(images);
}

void RunRecord::take(const RunEvent &e)
{
    SystemMoment m = read_system(e.com);
    // An event that names no port is put down to the active one.
    int com = e.com ? e.com : m.active_com;
    // Not cleared when no port is active, so the last active one can still be asked for
    // afterwards.
    if (m.active_com)
        active_com_ = m.active_com;
    // A missing model overwrites the old one only on a port that was mapped.
    for (int c = 1; c <= kComPorts; c++)
        if (m.model[c] >= 0 || ports_[c].asked)
            ports_[c].model = m.model[c];
    // Counted on arrival at the end row, not again while the active port's events still find it
    // there.
    if (m.script_end && !at_end_)
        completions_++;
    if (com == m.active_com)
        at_end_ = m.script_end;
    // Looked up before the event is filed, so the first bytes of a new row already go to that
    // row's step.
    StepFacts *step = step_for(com, m);
    if (com && com == m.active_com)
        running_ = step ? static_cast<int>(step - steps_.data()) : -1;
    // Entry 0 takes the events without a valid port, which keeps the index in range.
    PortFacts &port = ports_[e.com >= 1 && e.com <= kComPorts ? e.com : 0];
    switch (e.kind) {
    case RUN_PORT_MAPPED:
        port.asked = true;
        port.device = e.text;
        break;
    case RUN_PORT_OPENED:
        port.opened = true;
        break;
    case RUN_PORT_REFUSED:
        if (*e.detail)
            add_reason("COM" + std::to_string(e.com), e.detail);
        break;
    case RUN_REASON:
        add_reason(e.text, e.detail);
        break;
    case RUN_MODEM_LINES:
        port.lines = static_cast<int>(e.value);
        break;
    case RUN_BYTES_HANDED:
        port.used = port.used || e.size > 0;
        // Of the bytes sent the beginning is kept, of those received the end; received_total goes
        // on counting past the bound.
        if (step)
            keep_head(&step->sent, e.data, e.size);
        break;
    case RUN_BYTES_LEFT:
        if (step && step->image >= 0)
            images_[step->image].sent += static_cast<uint64_t>(e.value);
        break;
    case RUN_BYTES_RECEIVED:
        if (step) {
            keep_tail(&step->received, e.data, e.size);
            step->received_total += e.size;
            if (step->image >= 0)
                keep_tail(&images_[step->image].reply, e.data, e.size);
        }
        break;
    case RUN_FILE_OPENED: {
        ImageFacts img;
        img.name = e.text;
        img.com = com;
        img.size = static_cast<uint64_t>(e.value);
        // The digest of no bytes, so a file opened but never read has one as well.
        img.sha256 = Hashing().hex();
        if (images_.size() >= kImagesKept) {
            forget_oldest();
            // Dropping steps moves the others, so the old pointer would now name a wrong step.
            step = step_for(com, m);
        }
        images_.push_back(img);
        hashing_.push_back(std::make_unique<Hashing>());
        if (step)
            step->image = static_cast<int>(images_.size()) - 1;
        break;
    }
    case RUN_FILE_READ:
    case RUN_FILE_CLOSED:
        // The newest open image of that name: a file is open once at a time.
        for (size_t i = images_.size(); i-- > 0;) {
            ImageFacts &img = images_[i];
            if (img.closed || img.name != e.text)
                continue;
            if (e.kind == RUN_FILE_READ) {
                hashing_[i]->add(e.data, e.size);
                img.read += e.size;
                // Brought up to date after each piece, so the digest covers what was read even if
                // the file is never closed.
                img.sha256 = hashing_[i]->hex();
            } else {
                img.closed = true;
                // Frees the hashing but leaves its empty slot, so the indexes still match those of
                // images_.
                hashing_[i].reset();
            }
            break;
        }
        break;
    case RUN_PANE:
        if (e.value >= 0 && e.value < static_cast<int64_t>(panes_.size()))
            panes_[e.value] = e.text;
        break;
    case RUN_BOX:
        boxes_.push_back(BoxFacts{e.detail, e.text, static_cast<int>(e.value)});
        break;
    case RUN_END:
        ended_ = true;
        end_result_ = static_cast<int>(e.value);
        break;
    default:
        break;
    }
    // Last, so that a watcher finds the event already in the record.
    if (on_event)
        on_event(e, m);
}

}  // namespace driver
}  // namespace flashdl
