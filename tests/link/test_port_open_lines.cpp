// Which names the link takes, and the line that follows a port that would not
// open: the port and the system's reason, from the system's own error code.
#include "link/PortFailure.h"
#include "link/PortNames.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace tkv;

// LinkPortName turns a port name into the string to open, or into an empty string when it refuses
// the name. COM names are taken on both systems, /dev paths only outside Windows. Each row carries
// both answers, so one table serves both builds.
TEST(PortOpenLines, NamesTheLinkTakes)
{
    struct TCase {
        std::string Name;
        std::string Posix; // what the link hands to the port; "" refused
        std::string Windows;
    };
    // COM names keep their case and get the //./ prefix; number 0 is refused. A path is refused
    // when nothing follows /dev/, when .. stands as a whole component, or when it holds a newline
    // or a NUL. The string built with length 15 keeps its NUL: as a plain literal it would end
    // after 12 characters and be the valid /dev/ttyUSB0.
    const TCase cases[] = {
        {"COM5", "//./COM5", "//./COM5"},
        {"com12", "//./com12", "//./com12"},
        {"COM0", "", ""},
        {"ttyUSB0", "", ""},
        {"", "", ""},
        // Device paths as Linux users know their ports, and nothing outside /dev.
        {"/dev/ttyUSB0", "/dev/ttyUSB0", ""},
        {"/dev/ttyACM1", "/dev/ttyACM1", ""},
        {"/dev/pts/3", "/dev/pts/3", ""},
        {"/dev/serial/by-id/usb-FT232R_USB_UART_A1-if00-port0", "/dev/serial/by-id/usb-FT232R_USB_UART_A1-if00-port0",
         ""},
        {"/dev/", "", ""},
        {"/dev", "", ""},
        {"/devices/ttyUSB0", "", ""},
        {"dev/ttyUSB0", "", ""},
        {"/tmp/ttyUSB0", "", ""},
        {"/dev/../etc/passwd", "", ""},
        {"/dev/pts/../../etc/passwd", "", ""},
        {"/dev/ttyUSB0/..", "", ""},
        {"/dev/..", "", ""},
        {"/dev/tty\nUSB0", "", ""},
        {std::string("/dev/ttyUSB0\0/x", 15), "", ""},
        {"/dev/..ttyUSB0", "/dev/..ttyUSB0", ""}, // a name, not a step up
    };
    for (const TCase& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(LinkPortName(c.Name), c.Windows) << c.Name;
#else
        EXPECT_EQ(LinkPortName(c.Name), c.Posix) << c.Name;
#endif
        // A path has no port number and is never a listed port.
        if (c.Name.starts_with("/")) {
            EXPECT_EQ(PortNumberOf(c.Name), -1) << c.Name;
            EXPECT_FALSE(IsValidPortName(c.Name)) << c.Name;
        }
    }
}

// Each code is first sorted into a failure kind by PortFailureOfCode, then OpenFailureLine builds
// the line from the kind and the code. The text "x" given to the exception must not appear, since
// a system code is there to speak for it.
TEST(PortOpenLines, SystemCodesGiveTheirLines)
{
    struct TCase {
        int Code;
        TPortFailure Failure;
        // Empty means that the code has no sentence of its own and the line is made from
        // SystemErrorText.
        std::string Line;
    };
#ifdef _WIN32
    const TCase cases[] = {
        // Another program's handle: ports are opened exclusively.
        {ERROR_ACCESS_DENIED, TPortFailure::Busy, "Порт COM5 занят другой программой."},
        {ERROR_SHARING_VIOLATION, TPortFailure::Busy, "Порт COM5 занят другой программой."},
        {ERROR_FILE_NOT_FOUND, TPortFailure::NoDevice, "Порт COM5 не найден: устройство не подключено."},
        {ERROR_PATH_NOT_FOUND, TPortFailure::NoDevice, "Порт COM5 не найден: устройство не подключено."},
        {ERROR_DEV_NOT_EXIST, TPortFailure::NoDevice, "Порт COM5 не найден: устройство не подключено."},
        {ERROR_GEN_FAILURE, TPortFailure::Other, ""},
        {ERROR_SEM_TIMEOUT, TPortFailure::Other, ""},
    };
#else
    // Only Linux builds add the advice about the group; in other POSIX builds EACCES gives the
    // bare first sentence.
    const std::string dialout = "Нет доступа к порту COM5. Добавьте пользователя в группу dialout "
                                "(sudo usermod -aG dialout $USER) и войдите в систему заново.";
    const TCase cases[] = {
        {EBUSY, TPortFailure::Busy, "Порт COM5 занят другой программой."},
        // The lock of another program: flock, or the open that TIOCEXCL refuses.
        {EAGAIN, TPortFailure::Busy, "Порт COM5 занят другой программой."},
        {ENOENT, TPortFailure::NoDevice, "Порт COM5 не найден: устройство не подключено."},
        {ENODEV, TPortFailure::NoDevice, "Порт COM5 не найден: устройство не подключено."},
        {ENXIO, TPortFailure::NoDevice, "Порт COM5 не найден: устройство не подключено."},
#if defined(__linux__)
        {EACCES, TPortFailure::NoAccess, dialout},
        {EPERM, TPortFailure::NoAccess, dialout},
#else
        {EACCES, TPortFailure::NoAccess, "Нет доступа к порту COM5."},
#endif
        {ENOTTY, TPortFailure::NotAPort, "COM5 не является последовательным портом."},
        {EIO, TPortFailure::Other, ""},
        {EMFILE, TPortFailure::Other, ""},
    };
#endif
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Code);
        EXPECT_EQ(PortFailureOfCode(c.Code), c.Failure);
        const std::string line = OpenFailureLine("COM5", ECommsError("x", PortFailureOfCode(c.Code), c.Code));
        if (!c.Line.empty()) {
            EXPECT_EQ(line, c.Line);
            continue;
        }
        // Otherwise the system's own words, on one line with one full stop.
        const std::string text = SystemErrorText(c.Code);
        EXPECT_FALSE(text.empty());
        // System messages may end in a full stop and a line break, as Windows ones do.
        // SystemErrorText has to strip both, because the finished line adds its own stop and must
        // stay a single line in the log.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(text.back(), '.') << text;
        EXPECT_EQ(line, "Порт COM5: " + text + ".");
    }
}

TEST(PortOpenLines, TheDevicePathFollowsTheNameAndThePortsOwnTextStandsInForNoCode)
{
    struct TCase {
        std::string Port;
        ECommsError Error;
        std::string Line;
    };
    // Code 0 stands for no system code, so the failure kind decides the line or, without one, the
    // exception's own text. The device path is put in brackets only where it differs from the
    // name. A closing "!" gives way to the one full stop. The %s in a name must come out as it
    // went in, which shows that the name is not used as a format.
    const TCase cases[] = {
        {"COM33", ECommsError("x", TPortFailure::Busy, 0, "/dev/ttyUSB0"),
         "Порт COM33 (/dev/ttyUSB0) занят другой программой."},
        {"/dev/ttyUSB0", ECommsError("x", TPortFailure::NoDevice, 0, "/dev/ttyUSB0"),
         "Порт /dev/ttyUSB0 не найден: устройство не подключено."},
        {"/dev/null", ECommsError("x", TPortFailure::NotAPort, 0, "/dev/null"),
         "/dev/null не является последовательным портом."},
        {"COM5", ECommsError("Невозможно создать Read thread"), "Порт COM5: Невозможно создать Read thread."},
        {"COM5", ECommsError("Неверно заданы параметры порта!"), "Порт COM5: Неверно заданы параметры порта."},
        {"/dev/%s", ECommsError("Невозможно создать Read thread"), "Порт /dev/%s: Невозможно создать Read thread."},
    };
    for (const TCase& c : cases) EXPECT_EQ(OpenFailureLine(c.Port, c.Error), c.Line);
}
