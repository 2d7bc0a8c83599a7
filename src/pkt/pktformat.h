// SPDX-License-Identifier: GPL-2.0-or-later
// pktformat: the on-disk layout of a Type 2+ packet header and the message attribute bits.
//
// DESCRIPTION
//   The byte offsets of the 58-byte packet header fields (all little-endian 16-bit words
//   unless noted), the values this gateway writes into the fixed fields, and the message
//   attribute bits with their three-letter names, in bit order. The packet writer, the packet
//   reader and the NetmailAttr setting share these; a header-only leaf with no dependencies.
//
// DIAGNOSTICS
//   None: constants only.
//
// SECURITY
//   Readers still go through a bounds-checked byte reader; every offset here lies inside
//   kPktHeaderSize.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestra {

inline constexpr size_t kPktHeaderSize = 58;

// Header field offsets.
inline constexpr size_t kPktOffOrigNode = 0;
inline constexpr size_t kPktOffDestNode = 2;
inline constexpr size_t kPktOffYear = 4;
inline constexpr size_t kPktOffMonth = 6;
inline constexpr size_t kPktOffDay = 8;
inline constexpr size_t kPktOffHour = 10;
inline constexpr size_t kPktOffMinute = 12;
inline constexpr size_t kPktOffSecond = 14;
inline constexpr size_t kPktOffBaud = 16;
inline constexpr size_t kPktOffType = 18;
inline constexpr size_t kPktOffOrigNet = 20;
inline constexpr size_t kPktOffDestNet = 22;
inline constexpr size_t kPktOffProductLow = 24;     // byte
inline constexpr size_t kPktOffRevisionMajor = 25;  // byte
inline constexpr size_t kPktOffPassword = 26;       // 8 bytes
inline constexpr size_t kPktOffQOrigZone = 34;
inline constexpr size_t kPktOffQDestZone = 36;
inline constexpr size_t kPktOffAuxNet = 38;
inline constexpr size_t kPktOffCapValid = 40;       // byte-swapped copy of the capability word
inline constexpr size_t kPktOffProductHigh = 42;    // byte
inline constexpr size_t kPktOffRevisionMinor = 43;  // byte
inline constexpr size_t kPktOffCapWord = 44;
inline constexpr size_t kPktOffOrigZone = 46;
inline constexpr size_t kPktOffDestZone = 48;
inline constexpr size_t kPktOffOrigPoint = 50;
inline constexpr size_t kPktOffDestPoint = 52;
inline constexpr size_t kPktOffProductData = 54;  // 32 bits

// Values of the fixed fields.
inline constexpr uint16_t kPktType2 = 2;
inline constexpr uint16_t kPktCapType2Plus = 0x0001;  // capability word
inline constexpr uint16_t kPktCapValidType2Plus = 0x0100;
inline constexpr uint16_t kPktAuxNetUsed = 0xFFFF;  // the net field defers to auxNet

// Message attribute bits.
inline constexpr uint16_t kAttrPrivate = 0x0001;
inline constexpr uint16_t kAttrCrash = 0x0002;
inline constexpr uint16_t kAttrReceived = 0x0004;
inline constexpr uint16_t kAttrSent = 0x0008;
inline constexpr uint16_t kAttrFileAttached = 0x0010;
inline constexpr uint16_t kAttrInTransit = 0x0020;
inline constexpr uint16_t kAttrOrphan = 0x0040;
inline constexpr uint16_t kAttrKillSent = 0x0080;
inline constexpr uint16_t kAttrLocal = 0x0100;
inline constexpr uint16_t kAttrHold = 0x0200;

// The names of the attribute bits: kAttributeNames[n] names bit 1 << n.
inline constexpr std::array<std::string_view, 16> kAttributeNames = {
    "PVT", "CRA", "RCV", "SNT", "ATT", "TRS", "ORP", "K/S",
    "LOC", "HLD", "XX2", "FRQ", "RRQ", "RRC", "ARQ", "URQ"};

}  // namespace kestra
