#pragma once
// What the device engine needs of a serial port. TComm32 is the real one;
// tests substitute their own.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tkv {

// Why a port would not open, as the system tells it.
enum class TPortFailure { Other, Busy, NoDevice, NoAccess, NotAPort };

class ECommsError : public std::runtime_error {
public:
    explicit ECommsError(const std::string& What, TPortFailure Failure = TPortFailure::Other, int Code = 0,
                         std::string Path = {})
        : std::runtime_error(What), Failure(Failure), Code(Code), Path(std::move(Path))
    {
    }
    TPortFailure Failure;
    // The system's error code (errno, or GetLastError on Windows); 0 for none.
    int Code;
    // The device path that was opened, where it differs from the port's name.
    std::string Path;
};

enum TBytesize { sz_4, sz_5, sz_6, sz_7, sz_8 };
enum TParity { pNone, pOdd, pEven, pMark, pSpace };
enum TStopBits { sb1_0, sb1_5, sb2_0 };
enum TFlowControl { fcNone, fcHardware1, fcHardware2, fcSoftware };

// Extended-function codes of EscapeFunction (the Windows values).
enum TEscapeCode { SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6 };

class TSerialPortBase {
public:
    virtual ~TSerialPortBase() = default;

    // Raises ECommsError on the failures of opening.
    virtual bool OpenPort() = 0;
    virtual void ClosePort() = 0;
    // The bytes are not copied: the caller keeps them unchanged until sent.
    virtual bool WriteData(const std::uint8_t* Buffer, std::uint16_t Count) = 0;
    virtual bool EscapeFunction(int Code) = 0;
    virtual bool Opened() const = 0;

    std::string CommPort = "COM2";
    std::uint32_t BaudRate = 9600;
    TBytesize ByteSize = sz_8;
    TParity Parity = pNone;
    TStopBits StopBits = sb1_0;
    TFlowControl FlowControl = fcNone;
    char EventChar = 0;

    // Run on the main thread (through the event loop). The bytes are valid only
    // during the call.
    std::function<void(const std::uint8_t* Buffer, std::uint16_t Length)> OnReceiveData;
    std::function<void()> OnRequestHangup;
};

} // namespace tkv
