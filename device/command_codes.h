#pragma once
// Command codes the device executes when written to its command register,
// shared by the program and the simulator.

#include <cstdint>

namespace device {

inline constexpr uint16_t kRegDeviceType = 0;
inline constexpr uint16_t kRegFirmware = 1;
inline constexpr uint16_t kRegCommand = 50;
inline constexpr uint16_t kRegPasswordFirst = 51;
inline constexpr int kPasswordRegisters = 8;
// The device password parameter: eight more registers of one character each.
inline constexpr uint16_t kRegDevicePasswordFirst = 117;

inline constexpr uint16_t kCmdProbe = 0x0000;
inline constexpr uint16_t kCmdRestart = 0x5A01;
inline constexpr uint16_t kCmdLoadOn = 0x5A02;
inline constexpr uint16_t kCmdLoadOff = 0x5A03;
inline constexpr uint16_t kCmdSaveParameters = 0x5A04;
inline constexpr uint16_t kCmdResetPulseCounter = 0x5A05;

inline constexpr uint16_t kDeviceTypeKR370 = 22;
inline constexpr uint16_t kDeviceTypeKR370Alt = 27;

}  // namespace device
