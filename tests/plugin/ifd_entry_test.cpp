// The plugin's IFD handler entry points as pcscd calls them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include "FakeCardDaemon.h"
#include "zelvsc_test/TempDir.h"

namespace {

using PollFunction = RESPONSECODE (*)(DWORD, int);
using StopFunction = RESPONSECODE (*)(DWORD);

// Each test opens its own logical units: the plugin's table is process-wide.
class IfdEntryTest : public ::testing::Test {
protected:
    // The folder is the one in which the daemon member gets its file, so the variable has to be
    // set before a test opens a channel. The last argument overwrites the value left by the
    // previous test, whose folder was another one.
    void SetUp() override { ::setenv("ZELVSC_DEVDIR", dir.path().c_str(), 1); }
    // Runs even when an ASSERT ended the test early, and before the members are destroyed, so
    // channels are closed while the folder and the daemon still exist.
    void TearDown() override {
        for (DWORD lun : opened) IFDHCloseChannel(lun);
    }
    // Records lun even when the creation failed, since EXPECT does not stop the test. The cast is
    // there because the handler interface takes a non-const name.
    DWORD Open(DWORD lun, const char* name) {
        EXPECT_EQ(IFDHCreateChannelByName(lun, const_cast<char*>(name)), IFD_SUCCESS);
        opened.push_back(lun);
        return lun;
    }
    // For tags answered with a single byte. length goes in as the room in value and must come back
    // as 1, so an answer of any other size fails here.
    unsigned char ByteCapability(DWORD lun, DWORD tag) {
        UCHAR value[8] = {};
        DWORD length = sizeof(value);
        EXPECT_EQ(IFDHGetCapabilities(lun, tag, &length, value), IFD_SUCCESS) << tag;
        EXPECT_EQ(length, 1u);
        return value[0];
    }

    zelvsc::test::TempDir dir;
    // Declared after dir because its initializer uses dir. A test that never calls Start runs
    // without a daemon answering.
    FakeCardDaemon daemon{dir.File("ZelVirtualSmartCard.card")};
    std::vector<DWORD> opened;
};

}  // namespace

TEST_F(IfdEntryTest, CapabilitiesForSeveralThreadSafeReaders) {
    DWORD lun = Open(0x10000, "zelvsc:0");
    EXPECT_GT(ByteCapability(lun, TAG_IFD_SIMULTANEOUS_ACCESS), 1);
    EXPECT_EQ(ByteCapability(lun, TAG_IFD_THREAD_SAFE), 1);
    EXPECT_EQ(ByteCapability(lun, TAG_IFD_SLOT_THREAD_SAFE), 1);
    EXPECT_EQ(ByteCapability(lun, TAG_IFD_SLOTS_NUMBER), 1);
    EXPECT_EQ(ByteCapability(lun, TAG_IFD_POLLING_THREAD_KILLABLE), 0);

    PollFunction poll = nullptr;
    StopFunction stop = nullptr;
    // These two tags answer with a function address, written as raw bytes into the pointer
    // variable, so the length must be exactly the size of a pointer.
    DWORD length = sizeof(poll);
    ASSERT_EQ(IFDHGetCapabilities(lun, TAG_IFD_POLLING_THREAD_WITH_TIMEOUT, &length, reinterpret_cast<PUCHAR>(&poll)),
              IFD_SUCCESS);
    ASSERT_EQ(length, sizeof(poll));
    length = sizeof(stop);
    ASSERT_EQ(IFDHGetCapabilities(lun, TAG_IFD_STOP_POLLING_THREAD, &length, reinterpret_cast<PUCHAR>(&stop)),
              IFD_SUCCESS);
    ASSERT_TRUE(poll && stop);

    // pcscd's polling thread blocks in poll until its stop function runs.
    auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        // The pause lets the main thread enter poll first, so that stop has a waiting call to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop(lun);
    });
    // The 20 second timeout lies far above the 5 second limit checked below, so a poll that ended
    // by timeout instead of by stop would fail the test.
    EXPECT_EQ(poll(lun, 20000), IFD_SUCCESS);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    UCHAR small[1];
    // A known tag with no room is a buffer error; an unknown tag with enough room is a tag error.
    length = 0;
    EXPECT_EQ(IFDHGetCapabilities(lun, TAG_IFD_THREAD_SAFE, &length, small), IFD_ERROR_INSUFFICIENT_BUFFER);
    length = sizeof(small);
    EXPECT_EQ(IFDHGetCapabilities(lun, 0x7777, &length, small), IFD_ERROR_TAG);
}

// Calls the entry point directly instead of Open, because a refused name leaves no channel for
// TearDown to close.
TEST_F(IfdEntryTest, DeviceNamesOtherThanZelvscAreRefused) {
    for (const char* name : {"zelvsc:x", "/dev/ttyS0", ""})
        EXPECT_EQ(IFDHCreateChannelByName(0x20000, const_cast<char*>(name)), IFD_COMMUNICATION_ERROR);
}

TEST_F(IfdEntryTest, CardThroughTheEntryPoints) {
    // The reader number given to the daemon matches the 2 in the device name opened below.
    daemon.AddReader(2);
    daemon.SetCard(2, {0x3B, 0x00});
    daemon.Start();
    DWORD lun = Open(0x30000, "zelvsc:2");

    EXPECT_EQ(IFDHICCPresence(lun), IFD_SUCCESS);
    UCHAR atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof(atr);
    ASSERT_EQ(IFDHPowerICC(lun, IFD_POWER_UP, atr, &atrLength), IFD_SUCCESS);
    ASSERT_EQ(atrLength, 2u);
    EXPECT_EQ(atr[0], 0x3B);
    UCHAR cached[MAX_ATR_SIZE];
    DWORD cachedLength = sizeof(cached);
    // The ATR obtained by the power-up can be read again through the capability, with the same
    // length.
    ASSERT_EQ(IFDHGetCapabilities(lun, TAG_IFD_ATR, &cachedLength, cached), IFD_SUCCESS);
    EXPECT_EQ(cachedLength, 2u);
    EXPECT_EQ(IFDHSetProtocolParameters(lun, SCARD_PROTOCOL_T1, 0, 0, 0, 0), IFD_SUCCESS);

    UCHAR apdu[] = {0x00, 0xA4, 0x04, 0x00};
    UCHAR response[258];
    DWORD responseLength = sizeof(response);
    SCARD_IO_HEADER send{SCARD_PROTOCOL_T1, 0}, receive{};
    ASSERT_EQ(IFDHTransmitToICC(lun, send, apdu, sizeof(apdu), response, &responseLength, &receive), IFD_SUCCESS);
    // Six bytes with 0x90 at offset 4: four bytes of data, then the two status bytes.
    EXPECT_EQ(responseLength, 6u);
    EXPECT_EQ(response[4], 0x90);
    // Three bytes cannot hold the six-byte answer. The failed call must also set the length to 0,
    // so that no part of the answer counts as valid.
    responseLength = 3;
    EXPECT_EQ(IFDHTransmitToICC(lun, send, apdu, sizeof(apdu), response, &responseLength, &receive),
              IFD_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(responseLength, 0u);

    // The features list is answered here, empty; unknown codes are refused here.
    UCHAR out[64];
    // Starts at a value other than 0, so the check below proves that the call itself wrote the
    // count.
    DWORD returned = 99;
    EXPECT_EQ(IFDHControl(lun, CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, out, sizeof(out), &returned), IFD_SUCCESS);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(IFDHControl(lun, SCARD_CTL_CODE(1), nullptr, 0, out, sizeof(out), &returned), IFD_ERROR_NOT_SUPPORTED);
    ASSERT_EQ(IFDHControl(lun, 0x00312EE4, nullptr, 0, out, 4, &returned), IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(lun), IFD_ICC_NOT_PRESENT);
    // The control call before left the reader without a card, so one is put back before the next
    // code.
    daemon.SetCard(2, {0x3B, 0x00});
    EXPECT_EQ(IFDHControl(lun, 0x42000BB9, nullptr, 0, out, 4, &returned), IFD_SUCCESS);
    // Just the two forwarded codes appear, in call order; the features request and the refused
    // code never got to the daemon.
    EXPECT_EQ(daemon.ControlCodes(), (std::vector<std::uint32_t>{0x00312EE4, 0x42000BB9}));
    EXPECT_EQ(daemon.Transmits().size(), 2u);  // the short buffer's call reached the card too
}

// The daemon is never started here. The same expectations hold for an opened unit and for one that
// was never opened.
TEST_F(IfdEntryTest, DaemonAwayNeverGivesNoSuchDevice) {
    DWORD lun = Open(0x40000, "zelvsc:0");
    const DWORD unknownLun = 0x4FFFF;
    for (DWORD l : {lun, unknownLun}) {
        UCHAR atr[MAX_ATR_SIZE], buffer[258];
        DWORD length = sizeof(atr);
        SCARD_IO_HEADER send{SCARD_PROTOCOL_T0, 0}, receive{};
        // Elements of a braced list are evaluated left to right, so length passes through the
        // three power calls in this order and is checked after the power-down.
        std::vector<RESPONSECODE> codes{
            IFDHICCPresence(l),
            IFDHPowerICC(l, IFD_POWER_UP, atr, &length),
            IFDHPowerICC(l, IFD_RESET, atr, &length),
            IFDHPowerICC(l, IFD_POWER_DOWN, atr, &length),
        };
        EXPECT_EQ(length, 0u);
        length = sizeof(buffer);
        codes.push_back(IFDHTransmitToICC(l, send, buffer, 5, buffer, &length, &receive));
        EXPECT_EQ(length, 0u);
        codes.push_back(IFDHControl(l, 0x00312EE4, nullptr, 0, buffer, 4, &length));
        codes.push_back(IFDHGetCapabilities(l, TAG_IFD_ATR, &length, buffer));
        EXPECT_EQ(codes[0], IFD_ICC_NOT_PRESENT);
        EXPECT_NE(codes[1], IFD_SUCCESS);
        EXPECT_NE(codes[4], IFD_SUCCESS);
        // This code would tell pcscd that the reader is gone for good, whereas a daemon that is
        // away may come back.
        for (RESPONSECODE code : codes) EXPECT_NE(code, IFD_NO_SUCH_DEVICE);
    }
}
