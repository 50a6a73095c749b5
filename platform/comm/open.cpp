// Opening and closing a COM port: CreateFileA on "COM1".."COM4" makes a Port
// over the device its mapping names, and hands the device's reason, if it
// has one, to the reasons; the port closes itself when CloseHandle asks:
// it ends its requests and closes the device. comm_reset puts the whole
// comm layer back as a fresh process has it.
#include <cstring>

#include "comm_port.h"
#include "escape.h"
#include "reasons.h"
#include "rfc2217.h"
#include "run_events.h"
#include "sim_line.h"
#include "trace.h"

namespace flashdl {
namespace comm {

namespace {

void default_dcb(DCB *d, const LineSettings &s)
{
    memset(d, 0, sizeof *d);
    d->DCBlength = sizeof *d;
    d->BaudRate = s.baud;
    d->fBinary = 1;
    d->fDtrControl = DTR_CONTROL_ENABLE;
    d->fRtsControl = RTS_CONTROL_ENABLE;
    d->fTXContinueOnXoff = 1;
    d->XonLim = 2048;
    d->XoffLim = 512;
    d->ByteSize = static_cast<BYTE>(s.data_bits);
    d->Parity = static_cast<BYTE>(s.parity);
    d->StopBits = static_cast<BYTE>(s.stop_bits);
    d->XonChar = 0x11;
    d->XoffChar = 0x13;
}

// "COM1".."COM4", any case, also as "\\.\COM1"; 0 for any other name.
int com_number(LPCSTR name)
{
    if (!name)
        return 0;
    if (!strncmp(name, "\\\\.\\", 4))
        name += 4;
    if (strlen(name) != 4 || strncasecmp(name, "COM", 3) || name[3] < '1' || name[3] > '4')
        return 0;
    return name[3] - '0';
}

// The layer around every device (faults.h), when a program links one.
DeviceLayer &layer()
{
    static DeviceLayer l;
    return l;
}

}  // namespace

void comm_set_device_layer(DeviceLayer l) { layer() = std::move(l); }

bool Port::close()
{
    if (DWORD e = dev->refuse(CommOp::close_handle)) {
        set_error(e);
        return false;
    }
    dev->update();
    finish_all(this, ERROR_OPERATION_ABORTED);
    dev->close();
    trace("port %s closed", name.c_str());
    run_event(RUN_PORT_CLOSED, com, 0, nullptr, nullptr, nullptr, 0);
    return true;
}

}  // namespace comm

void comm_reset()
{
    // Faults first, so that closing what is open cannot fail.
    if (comm::layer().reset)
        comm::layer().reset();
    kernel::handle_close_all();
    comm::mapping_reset();
    reasons_reset();
}

}  // namespace flashdl

using namespace flashdl;
using namespace flashdl::comm;

extern "C" HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                     DWORD disposition, DWORD flags, HANDLE templ)
{
    (void)access, (void)share, (void)sa, (void)flags, (void)templ;
    int com = com_number(name);
    if (!com || disposition != OPEN_EXISTING) {
        set_error(com ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string cname = "COM" + std::to_string(com);
    PortMapping m;
    std::string value = "none";
    auto refuse = [&](DWORD e) {
        trace("port %s open failed (%u)", cname.c_str(), static_cast<unsigned>(e));
        run_event(RUN_PORT_REFUSED, com, e, value.c_str(), reason_in_force(cname).c_str(), nullptr, 0);
        set_error(e);
        return INVALID_HANDLE_VALUE;
    };
    bool resolved = resolve_mapping(com, &m, &value);
    run_event(RUN_PORT_MAPPED, com, 0, value.c_str(), nullptr, nullptr, 0);
    DeviceOpen open = [&](DWORD *err, OpenReason *why) -> std::unique_ptr<Device> {
        *err = ERROR_FILE_NOT_FOUND;
        if (!resolved || m.kind == PortMapping::Kind::none)
            return nullptr;
        return m.kind == PortMapping::Kind::sim       ? sim_open(sim_line(com), err)
               : m.kind == PortMapping::Kind::rfc2217 ? rfc2217_open(m.address, err, why)
                                                      : tty_open(m.path, err, why);
    };
    DWORD err = 0;
    OpenReason why;
    std::unique_ptr<Device> dev = layer().open ? layer().open(com, open, &err, &why) : open(&err, &why);
    // Each kind of text once per device on stderr, the window every time.
    if (!why.text.empty())
        reason_tell(cname, cname + " (" + value + "): " + why.text, value + '\n' + why.kind);
    if (!dev)
        return refuse(err);
    auto p = std::make_unique<Port>();
    p->com = com;
    p->name = cname;
    p->device = value;
    p->dev = std::move(dev);
    default_dcb(&p->dcb, p->dev->settings());
    p->dev->set_lines(true, true);
    trace("port %s open %s", cname.c_str(), escape_text(value).c_str());  // one event a line
    reason_clear(cname);  // it works now
    reasons_settle();
    run_event(RUN_PORT_OPENED, com, 0, value.c_str(), nullptr, nullptr, 0);
    return handle_add(std::move(p));
}
