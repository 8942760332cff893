// The other ends of the kit's single-message pipes, for fuzz targets that stand in for another
// process on one thread: a feeder that writes records as a writing process does, and a
// collector that takes them as a reading process does. Neither ever waits for the other side;
// each step is one record, taken or put when the pipe allows it, so that a target's clock can
// run them as its pump.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "shared/pipe.h"

// Fills in the header of a chunk of `dataLength` bytes as the kit's writers fill it in.
void FillChunkHeader(uint8_t* record, int32_t pipeNumber, uint32_t bytesToFollow,
                     size_t dataLength);

// The records wait one after another in one buffer, which is used again once they are all
// fed: a target that feeds thousands of records an input does not allocate for each.
class PipeFeeder {
 public:
  // Room for the next record, `size` bytes to be filled in before anything else is added. The
  // area gets the bytes as they are, whatever they hold (a writer may break the protocol).
  uint8_t* addRoom(size_t size);
  // The records of a message as the kit's writers cut it: chunks of at most kPipeMaxChunk
  // bytes, each behind its header.
  void addMessage(const std::vector<uint8_t>& message, int32_t pipeNumber);
  // Puts the next record into the area once the reader has taken the last one; true when it
  // did.
  bool feed(PipeCntl* pipe);
  bool empty() const { return fed_ == ends_.size(); }
  void clear();

 private:
  std::vector<uint8_t> bytes_;
  std::vector<size_t> ends_;  // where each record ends in bytes_
  size_t fed_ = 0;            // records fed so far
};

// For the records the kit's own code writes, which must keep the protocol: every record is a
// chunk of a message, and the chunks of a message follow each other.
class PipeCollector {
 public:
  using Done = std::function<void(std::vector<uint8_t> message)>;
  // Takes the record waiting in the pipe, if any; true when it took one. The record that ends
  // a message hands the whole message to `done`.
  bool take(PipeCntl* pipe, const Done& done);
  void clear() { gathering_.clear(); }

 private:
  std::vector<uint8_t> gathering_;
  uint64_t total_ = 0;
};
