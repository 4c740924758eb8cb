// A stream stored in units of constant size (packet_decoder.h): positions and
// counts in frames and in units as distinct types, the one conversion between
// them, and the units read straight from the file by position.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>

#include "decoder/decoding_strategy.h"

namespace Sonolith::decoder {

// A position or a count in frames.
struct Frames {
  int64_t n = 0;
  constexpr auto operator<=>(const Frames&) const = default;
  constexpr Frames operator+(Frames other) const { return {n + other.n}; }
  constexpr Frames operator-(Frames other) const { return {n - other.n}; }
};

// A position or a count in units; a position of -1 is nowhere.
struct Units {
  int64_t n = 0;
  constexpr auto operator<=>(const Units&) const = default;
  constexpr Units operator+(Units other) const { return {n + other.n}; }
  constexpr Units operator-(Units other) const { return {n - other.n}; }
  Units& operator+=(Units other) {
    n += other.n;
    return *this;
  }
};

inline constexpr Units kNowhere{-1};

// The frames and bytes of one unit: every conversion between frames, units
// and bytes goes through here.
class UnitGrid {
 public:
  // unitFrames and unitBytes are positive.
  constexpr UnitGrid(int64_t unitFrames, int64_t unitBytes)
      : unitFrames_(unitFrames), unitBytes_(unitBytes) {}
  constexpr int64_t unitFrames() const { return unitFrames_; }
  constexpr int64_t unitBytes() const { return unitBytes_; }

  // The unit that holds frame (frame not negative).
  constexpr Units UnitOf(Frames frame) const { return {frame.n / unitFrames_}; }
  // The first frame of unit; for a count of units, the frames they hold.
  constexpr Frames FrameOf(Units unit) const { return {unit.n * unitFrames_}; }
  // The whole units that a count of frames holds.
  constexpr Units WholeUnitsIn(Frames count) const { return {count.n / unitFrames_}; }
  // The whole units that a count of bytes holds, and the bytes of units.
  constexpr Units WholeUnitsInBytes(int64_t bytes) const { return {bytes / unitBytes_}; }
  constexpr int64_t BytesOf(Units units) const { return units.n * unitBytes_; }
  // The units in about bytes bytes, at least one.
  constexpr Units UnitsInAbout(int64_t bytes) const {
    return {bytes / unitBytes_ > 0 ? bytes / unitBytes_ : 1};
  }

 private:
  int64_t unitFrames_;
  int64_t unitBytes_;
};

// The stored units of a stream, read straight from the file by position into
// a buffer that lives only while a read runs: an open file holds no buffer
// for its stored data.
class StoredUnits {
 public:
  // The units from byte firstByte of file on, count of them.
  StoredUnits(const OpenedFile& file, int64_t firstByte, UnitGrid grid, Units count)
      : file_(file), firstByte_(firstByte), grid_(grid), count_(count) {}

  const UnitGrid& grid() const { return grid_; }
  // The units the sound data holds.
  Units count() const { return count_; }
  // The most units read at once: those in about 64 KiB.
  Units mostPerRead() const { return grid_.UnitsInAbout(kReadBytes); }

  // Units first .. first + units - 1 (all inside the data), valid until the
  // next call or Release; null when the file no longer holds them or reading
  // fails.
  const uint8_t* Read(Units first, Units units);
  // Gives the buffer up.
  void Release() noexcept;
  // What a read that got fewer bytes than the count promised answers.
  HostResult Failure() const { return file_.Failure(); }

 private:
  static constexpr int64_t kReadBytes = int64_t{1} << 16;

  OpenedFile file_;
  int64_t firstByte_;
  UnitGrid grid_;
  Units count_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t bufferBytes_ = 0;
};

}  // namespace Sonolith::decoder
