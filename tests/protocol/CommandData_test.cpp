/*
 * Pins the numbers behind the protocol's enums and the starting values of the objects that carry
 * commands and shared state. Several tests look at a command through BuildRemoteCommand, since its
 * line shows all six fields at once. Two blank states are kept apart: a newly constructed command
 * is all zeros, while Clear sets the defaults of a message.
 */
#include "protocol/AppShared.h"
#include "protocol/BluetoothServiceActionArgs.h"
#include "protocol/BluetoothServiceEnum.h"
#include "protocol/BluetoothServiceEventArgs.h"
#include "protocol/BluetoothServiceHelper.h"
#include "protocol/CommandData.h"

#include <gtest/gtest.h>

namespace pivora {
namespace {

using E = BluetoothServiceEnum;

// Scoped enums do not convert to integers by themselves. The cast also makes a failed check print
// plain numbers.
template <typename Enum> int32_t n(Enum value) {
    return static_cast<int32_t>(value);
}

// These numbers travel as text, so renumbering an enumerator changes what the other end reads: a
// capture request carries CAMERA_ACTION_CAPTURE as "3005" in its second field.
TEST(CodeTables, FixedValues) {
    EXPECT_EQ(n(E::CommandType::NA), -1);
    EXPECT_EQ(n(E::CommandType::CAMERA_INFO), 2000);
    EXPECT_EQ(n(E::CommandType::CONNECTION_ACTION), 2007);
    EXPECT_EQ(n(E::CommandType::PREVIEW), 2008);

    EXPECT_EQ(n(E::CommandName::CONNECTION_INFO), 3000);
    EXPECT_EQ(n(E::CommandName::CAMERA_ACTION_CAPTURE), 3005);
    EXPECT_EQ(n(E::CommandName::PARAM_CAPTURE_MODE), 3011);
    EXPECT_EQ(n(E::CommandName::PARAM_FLASH), 3026);
    EXPECT_EQ(n(E::CommandName::PREVIEW_DATA), 3030);
    EXPECT_EQ(n(E::CommandName::ACTION_MESSAGE), 3035);
    EXPECT_EQ(n(E::CommandName::SENSOR_INFO), 3046);
    EXPECT_EQ(n(E::CommandName::PREVIEW_INFO), 3047);
    EXPECT_EQ(n(E::CommandName::PARAM_MANUAL_MODE), 3048);

    EXPECT_EQ(n(E::CommandMode::REQUEST_VALUE), 1000);
    EXPECT_EQ(n(E::CommandMode::RESPONSE_VALUES_LIST), 1008);
    EXPECT_EQ(n(E::CommandMode::MESSAGE), 1012);

    // ZERO is -100000, not 0, so the number 0 in this field is a different value from the
    // enumerator.
    EXPECT_EQ(n(E::CommonCommandValue::ZERO), -100000);
    EXPECT_EQ(n(E::CommonCommandValue::NONE), -100003);
    EXPECT_EQ(n(E::CommonCommandValue::START), -100007);
    EXPECT_EQ(n(E::CommonCommandValue::CLOSE), -100011);
    EXPECT_EQ(n(E::CommonCommandValue::SUCCESS), -100027);
    EXPECT_EQ(n(E::CommonCommandValue::WIFI), -100031);

    EXPECT_EQ(n(E::ResponseCode::NONE), 4000);
    EXPECT_EQ(n(E::ResponseCode::SUCCESS), 4002);
    EXPECT_EQ(n(E::ResponseCode::UNKNOWN), 4007);

    EXPECT_EQ(n(E::Status::None), 0);
    EXPECT_EQ(n(E::Status::Disconnected), 3);
    EXPECT_EQ(n(E::CameraMode::VIDEO), 1);
    EXPECT_EQ(n(E::FlashMode::OFF), 0);
    EXPECT_EQ(n(E::FlashMode::TORCH), 2);
    // On is 0 and Off is 1, the reverse of what a bool would give, and unlike FlashMode, where OFF
    // is 0.
    EXPECT_EQ(n(E::TouchFocusMode::On), 0);
    EXPECT_EQ(n(E::TouchFocusMode::Off), 1);
    EXPECT_EQ(n(AppShared::AppMode::APPMODE_CAMERA), 0);
    EXPECT_EQ(n(AppShared::AppMode::APPMODE_REMOTE), 1);
}

// The name is not checked against the known enumerators: 3040 is stored as it came and written out
// again, so the line survives unchanged.
TEST(CommandData, UnassignedNumberSurvivesTheRoundTrip) {
    const auto command = BluetoothServiceHelper::ParseCommand("2002:::3040:::1007:::x:::5:::6:::");
    ASSERT_TRUE(command);
    EXPECT_EQ(n(command->Name), 3040);
    EXPECT_EQ(BluetoothServiceHelper::BuildRemoteCommand(*command),
              "2002:::3040:::1007:::x:::5:::6:::\r\n");
}

// Zero is not the NA value of -1, so a command nobody has filled in still passes the validity
// check. The empty value shows as six colons in a row.
TEST(CommandData, ParameterlessIsAllZeroAndValid) {
    const CommandData command;
    EXPECT_TRUE(BluetoothServiceHelper::IsCommandDataValid(command));
    EXPECT_EQ(BluetoothServiceHelper::BuildRemoteCommand(command), "0:::0:::0::::::0:::0:::\r\n");
    EXPECT_EQ(BluetoothServiceHelper::GetNewCommandData(), command);
}

// Every field is given a value first, then Clear replaces them with 2008, 3035, 1012, an empty
// value, -100011 and 4000. It does not return to the zeros of the constructor.
TEST(CommandData, ClearGivesTheMessageDefaults) {
    CommandData command(E::CommandType::CAMERA_PARAM, E::CommandName::PARAM_FLASH,
                        E::CommandMode::REQUEST_CHANGE, "2", E::CommonCommandValue::NONE,
                        E::ResponseCode::NONE);
    command.Clear();
    EXPECT_EQ(BluetoothServiceHelper::BuildRemoteCommand(command),
              "2008:::3035:::1012::::::-100011:::4000:::\r\n");
}

TEST(CommandData, CloneCopiesAllSixFields) {
    // Each of the six fields differs from its default-constructed value, so a clone that left one
    // out would show up in the comparison.
    const CommandData org(E::CommandType::CAMERA_ACTION, E::CommandName::CAMERA_ACTION_CAPTURE,
                          E::CommandMode::REQUEST_ACTION, "none", E::CommonCommandValue::START,
                          E::ResponseCode::NONE);
    EXPECT_EQ(BluetoothServiceHelper::CloneCommandData(org), org);
    const BluetoothServiceActionArgs args(org);
    EXPECT_EQ(args.commandData, org);
}

TEST(AppShared, ConstantsAndInitialState) {
    EXPECT_EQ(AppShared::MY_UUID.ToString(), "70ABD09F-28EF-478E-A52B-BE0BFE2CF82B");
    // The bytes follow the order of the text, 70 first and 2B last. The Windows GUID structure
    // differs: it stores its first three groups in machine byte order.
    EXPECT_EQ(AppShared::MY_UUID.Bytes()[0], 0x70);
    EXPECT_EQ(AppShared::MY_UUID.Bytes()[15], 0x2B);
    EXPECT_EQ(Guid::Parse("70abd09f-28ef-478e-a52b-be0bfe2cf82b"), AppShared::MY_UUID);
    // Lower-case digits are accepted above, but the shape is strict. These three fail for a
    // missing last digit, a "+" in place of the first hyphen, and a "Z" among the hex digits.
    EXPECT_FALSE(Guid::Parse("70ABD09F-28EF-478E-A52B-BE0BFE2CF82"));
    EXPECT_FALSE(Guid::Parse("70ABD09F+28EF-478E-A52B-BE0BFE2CF82B"));
    EXPECT_FALSE(Guid::Parse("70ABD09F-28EF-478E-A52B-BE0BFE2CF8ZB"));

    EXPECT_EQ(AppShared::SdpServiceNameAttributeId, 0x0100);
    EXPECT_EQ(AppShared::SdpServiceNameAttributeType, 0x25);
    EXPECT_EQ(AppShared::SdpServiceName, "Bluetooth Chat Service");
    EXPECT_EQ(AppShared::MSG_TERMINATOR, "\r\n");

    // These are variables of the whole process, so the expected values hold only while nothing
    // that ran earlier in it has assigned them.
    EXPECT_FALSE(AppShared::VideoRecording);
    EXPECT_EQ(AppShared::CurrentAppMode, AppShared::AppMode::APPMODE_REMOTE);
    EXPECT_EQ(AppShared::PreviewFrameSize.load(), 480u);
    EXPECT_FALSE(AppShared::PreviewRotate);
}

TEST(BluetoothServiceEventArgs, DefaultsToNoDeviceAndNone) {
    const BluetoothServiceEventArgs args;
    // Code that receives these arguments has to allow for a null Device, since the default
    // constructor sets none.
    EXPECT_EQ(args.Device, nullptr);
    EXPECT_EQ(args.Status, E::Status::None);
    EXPECT_TRUE(args.Message.empty());
}

} // namespace
} // namespace pivora
