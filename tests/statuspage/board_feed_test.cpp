// What the board learns from the station: a record's model and
// identification, and the adapter's USB serial from sysfs.
#include "board_feed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace station {
namespace {

namespace fs = std::filesystem;

// Each reply loses the line ends around it, and every \r or \n inside it becomes one space, so
// "VRN-R2 56K\r\nOK" reads "VRN-R2 56K  OK" with two spaces. Replies are joined with " / ". The
// ATI9 reply is blank once trimmed, so it is left out and does not leave an empty place between
// two separators.
TEST(BoardFeed, ARecordGivesTheModelAndTheIdentificationWithoutLineEnds)
{
    // In a raw string \r\n stays as backslash sequences, so it is the JSON parser that turns them
    // into line ends, as it would for a record read from outside.
    Ending e = ending_of(R"({"model":"VRNR2","model_name":"2M VRN-R2 Modem","identification":[)"
                         R"({"command":"ATI3\r\n","reply":"\r\nVRN-R2 56K\r\nOK\r\n"},)"
                         R"({"command":"ATI9\r\n","reply":"\r\n"},{"command":"ATI4\r\n","reply":"VX_R2"}]})",
                         true, "Modem Download Success!!");
    EXPECT_TRUE(e.success);
    EXPECT_EQ(e.reason, "Modem Download Success!!");
    EXPECT_EQ(e.model, "VRNR2");
    EXPECT_EQ(e.model_name, "2M VRN-R2 Modem");
    EXPECT_EQ(e.identification, "VRN-R2 56K  OK / VX_R2");
    // The record holds no time, so ending_of has to supply one itself. Its value can't be known
    // here, only that there is one.
    EXPECT_FALSE(e.at.empty());
    EXPECT_EQ(e.place, "") << "a record that names no port";
    // With both names present the place is the port followed by the device in brackets.
    EXPECT_EQ(ending_of(R"({"port":"COM1","device":"/dev/ttyUSB0","outcome":"x"})", false, "x").place,
              "COM1 (/dev/ttyUSB0)");
}

TEST(BoardFeed, NoRecordOrAnotherShapeGivesOnlyWhatTheStationJudged)
{
    // Four ways to be unusable: empty, not JSON, JSON that is no object, and an object whose
    // fields have the wrong types. The last must not throw when a number stands where a string is
    // wanted.
    for (const char *record : {"", "not json", "[1,2]", R"({"model":7,"identification":"x"})"}) {
        Ending e = ending_of(record, false, "flashdl ended with status 127 and left no record");
        EXPECT_FALSE(e.success) << record;
        EXPECT_EQ(e.model, "") << record;
        EXPECT_EQ(e.identification, "") << record;
        // The text is kept as it came even when nothing could be read from it.
        EXPECT_EQ(e.record, record);
    }
}

// A sysfs of our own: a USB adapter with a serial (ttyUSB0), one without
// (ttyUSB1), and a tty that is no USB device (ttyS0).
struct FakeSysfs : ::testing::Test {
    // The process id keeps test processes running at the same time out of each other's tree. Tests
    // within one process share the path, so TearDown has to remove it before the next SetUp.
    fs::path root = fs::temp_directory_path() / ("flashdl-sysfs." + std::to_string(getpid()));
    fs::path sys = root / "sys", dev = root / "dev";

    // Lays out one tty as sysfs does: class/tty/NAME/device is a link into the devices tree. The
    // node under dev is an ordinary file, enough for the path to exist and for links to it to
    // resolve.
    void tty(const std::string &name, const fs::path &device_dir)
    {
        fs::create_directories(device_dir);
        fs::create_directories(sys / "class/tty" / name);
        fs::create_directory_symlink(device_dir, sys / "class/tty" / name / "device");
        std::ofstream(dev / name).put('\n');
    }
    void write(const fs::path &file, const std::string &text) { std::ofstream(file) << text; }

    void SetUp() override
    {
        // This has to come before the first tty() call: an ofstream creates no directories, and
        // its failure to open would pass unnoticed.
        fs::create_directories(dev);
        fs::path usb = sys / "devices/pci0000:00/usb1/1-1";
        // The tty's directory lies two levels below the one that gets idVendor and serial, so a
        // lookup has to follow the device link and then climb.
        tty("ttyUSB0", usb / "1-1:1.0/ttyUSB0");
        write(usb / "idVendor", "0403\n");
        // Sysfs attributes end with a newline; the serial expected from the lookup has none.
        write(usb / "serial", "A10KZ3\n");
        fs::path bare = sys / "devices/pci0000:00/usb1/1-2";
        tty("ttyUSB1", bare / "1-2:1.0/ttyUSB1");
        // A vendor but no serial file: the USB device can be found, yet the answer must be empty.
        write(bare / "idVendor", "067b\n");
        tty("ttyS0", sys / "devices/platform/serial8250/ttyS0");
        fs::create_directories(root / "by-id");
        // A second name for ttyUSB0, outside dev, to show that a link is resolved before its tty
        // is looked up.
        fs::create_symlink(dev / "ttyUSB0", root / "by-id/usb-FTDI_FT232R_A10KZ3-if00-port0");
    }
    void TearDown() override { fs::remove_all(root); }
};

TEST_F(FakeSysfs, TheSerialIsTheUsbDevicesAndOnlyWhereThereIsOne)
{
    // After the two names of the adapter with a serial come the ways to have none: no serial file,
    // no USB device above the tty, no such tty, and two device strings that are not paths to a tty
    // at all. All of these give an empty string, not an error.
    struct Case {
        fs::path device;
        const char *serial;
    } cases[] = {
        {dev / "ttyUSB0", "A10KZ3"},
        {root / "by-id/usb-FTDI_FT232R_A10KZ3-if00-port0", "A10KZ3"},
        {dev / "ttyUSB1", ""},
        {dev / "ttyS0", ""},
        {dev / "no-such-tty", ""},
        {"sim:VRNR2", ""},
        {"rfc2217://127.0.0.1:7000", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(usb_serial_of(c.device.string(), sys.string()), c.serial) << c.device;
}

// A socket's by-path name is the tile, whichever name the device came as;
// a device with none is its own tile.
TEST_F(FakeSysfs, TheTileIsTheSocketsByPathNameWhereThereIsOne)
{
    // Made here and not in SetUp, so the other test of this fixture runs without any by-path
    // directory.
    fs::create_directories(dev / "serial/by-path");
    fs::create_symlink(dev / "ttyUSB0", dev / "serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0");
    std::string socket = (dev / "serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0").string();
    // The key is the by-path link's own path, not what it points to. The link is found by
    // comparing targets, so the plain name and the by-id name of ttyUSB0 lead to the same tile.
    EXPECT_EQ(port_key_of((dev / "ttyUSB0").string(), dev.string()), socket);
    EXPECT_EQ(port_key_of((root / "by-id/usb-FTDI_FT232R_A10KZ3-if00-port0").string(), dev.string()), socket);
    // An existing tty without a by-path link and a tty that does not exist both come back
    // unchanged.
    EXPECT_EQ(port_key_of((dev / "ttyUSB1").string(), dev.string()), (dev / "ttyUSB1").string());
    EXPECT_EQ(port_key_of((dev / "no-such-tty").string(), dev.string()), (dev / "no-such-tty").string());
}

// A child's events as its channel gives them: the identification's replies,
// then the script's steps, the image's size and the bytes that left.
TEST(BoardFeed, EventsGiveTheModelTheStepAndTheImagesProgress)
{
    Board board;
    EventFeed feed(&board, "/dev/serial/by-path/p1");
    // Takes a new snapshot at each call and returns the tile by value, so nothing refers into the
    // snapshot once it is gone.
    auto tile = [&] { return board.snapshot(0).tiles.at(0); };
    // The board and the feed have to be given the same key. The COM1 inside the events is a port
    // name of the script's and does not choose the tile.
    board.detecting("/dev/serial/by-path/p1", 0);
    const char *id = R"("step":{"index":0,"type":"command","description":"COM1 : Detecting..."})";
    // One answer split over two events: the pieces are put together in order and give "VRN-R2  OK"
    // below. take() returns a line of text only when a new step begins, so here it is empty.
    EXPECT_EQ(feed.take(std::string(R"({"event":"bytes_received","port":"COM1","bytes":9,"data":"\r\nVRN-R2\r\n",)") + id + "}", 1), "");
    EXPECT_EQ(feed.take(std::string(R"({"event":"bytes_received","port":"COM1","bytes":4,"data":"OK\r\n",)") + id + "}", 1), "");
    // The detection step carries no model, so the tile has none until a step of the script names
    // it.
    EXPECT_EQ(tile().model, "");
    // The index counts from 0 and the tile from 1, so index 2 is shown as step 3. No event carries
    // the total of 7.
    const char *boot = R"("step":{"index":2,"type":"file","description":"Download BOOT2M01.S37...","model":"VRNR2"})";
    EXPECT_EQ(feed.take(std::string(R"({"event":"file_opened","port":"COM1","bytes":3000,"text":"BOOT2M01.S37",)") + boot + "}", 2),
              "VRNR2: step 3 of 7: Download BOOT2M01.S37...");
    // Same step as before, so no new line. The bytes of such events add up: 1000 + 500 = 1500 of
    // the 3000 that file_opened gave.
    EXPECT_EQ(feed.take(std::string(R"({"event":"bytes_left","port":"COM1","bytes":1000,)") + boot + "}", 2), "");
    EXPECT_EQ(feed.take(std::string(R"({"event":"bytes_left","port":"COM1","bytes":500,)") + boot + "}", 2), "");
    Tile t = tile();
    EXPECT_EQ(t.model, "VRNR2");
    EXPECT_EQ(t.identification, "VRN-R2  OK");
    EXPECT_EQ(t.state, TileState::running);
    EXPECT_EQ(t.step, 3);
    EXPECT_EQ(t.steps, 7);
    EXPECT_EQ(t.step_text, "Download BOOT2M01.S37...");
    EXPECT_EQ(t.bytes, 1500u);
    EXPECT_EQ(t.total, 3000u);
    // Not an event, or an event of no step: nothing changes.
    for (const char *line : {"", "garbage", "[1]", R"({"event":"end","result":0})"})
        EXPECT_EQ(feed.take(line, 3), "") << line;
    EXPECT_EQ(tile().bytes, 1500u);
}

// The tile's identification from the moment the script starts, not from
// the record at the end: the script's first event, its first step's timer,
// names no port, and another port may have answered before.
TEST(BoardFeed, TheIdentificationIsThatOfThePortTheScriptRunsOn)
{
    // Both steps have index 0, so the index cannot tell detection from the script. What differs is
    // the model, which only the script's step carries.
    const char *id = R"("step":{"index":0,"type":"command","description":"Detect ATI3 Information in COM1..."})";
    const char *zorv = R"("step":{"index":0,"type":"command","description":"Zorv Command Check...","model":"VRNR2"})";
    struct Case {
        const char *what;
        std::string first_of_script;
    } cases[] = {
        {"a timer with no port", std::string(R"({"event":"timer_set","seconds":0.9,)") + zorv + "}"},
        {"bytes sent on COM1", std::string(R"({"event":"bytes_left","port":"COM1","bytes":1,)") + zorv + "}"},
    };
    for (const Case &c : cases) {
        Board board;
        EventFeed feed(&board, "p1");
        board.detecting("p1", 0);
        // COM2 answers first, so keeping the first reply, or joining the replies of all ports,
        // would give the wrong text.
        feed.take(std::string(R"({"event":"bytes_received","port":"COM2","data":"\r\nNO CARRIER\r\n",)") + id + "}", 0);
        feed.take(std::string(R"({"event":"bytes_received","port":"COM1","data":"\r\nVRN-R2 56K\r\nOK\r\n",)") + id + "}", 0);
        // With the timer event nothing names COM1; the expected text is then that of the port that
        // answered last.
        feed.take(c.first_of_script, 1);
        Tile t = board.snapshot(1).tiles.at(0);
        EXPECT_EQ(t.model, "VRNR2") << c.what;
        EXPECT_EQ(t.identification, "VRN-R2 56K  OK") << c.what;
    }
}

TEST(BoardFeed, ARecordGivesTheModemsLastWords)
{
    // The modem's own words are kept apart from the outcome, which is the station's reason for the
    // failure.
    Ending e = ending_of(R"({"outcome":"Time Out Error!!","modem_said":"LOAD ERROR line 1"})", false, "Time Out Error!!");
    EXPECT_EQ(e.last_words, "LOAD ERROR line 1");
}

}  // namespace
}  // namespace station
