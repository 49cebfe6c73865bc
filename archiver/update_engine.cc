// The update engine: a merge of the sorted file table with the members of
// the old archive, written to the temporary new archive.
#include "archiver/update_engine.h"

#include <algorithm>
#include <cstring>

#include "compress/build_config.h"
#include "archiver/listing.h"
#include "archiver/member_encoding.h"
#include "archiver/messages.h"
#include "archiver/old_archive.h"
#include "archiver/options.h"
#include "archiver/parallel_encoding.h"
#include "archiver/replacement.h"
#include "archiver/temp_files.h"
#include "archiver/update_run.h"
#include "archiver/work_memory.h"
#include "common/runtime.h"
#include "compress/build_config.h"
#include "compress/encode_driver.h"
#include "compress/encoded_output.h"
#include "platform/ascii.h"

namespace lampo::archiver {

namespace {

[[noreturn]] void archiveError() { fatalExit(archivePath, " - error in archive."); }

// False without an old archive as well as at its end; in both cases mergeTo adds the file without
// comparing names.
bool haveOldMembers(const OldArchiveState& old) { return old.oldArchive != dos::kNoHandle && !old.oldAtEnd; }

// The open file, read from its start, holds the member's bytes: its size
// and CRC are the member's.
bool holdsMemberBytes(std::uint8_t* ioBuffer, dos::Handle file, const ArcHeader& member) {
  // 64 bits wide, so that a file of 4 GiB or more cannot wrap round to a small member's length.
  std::uint64_t size = 0;
  std::uint16_t crc = 0;
  for (;;) {
    const auto [got, failed] = dos::read(file, ioBuffer, kIoBufferSize);
    if (failed) return false;
    // Equality is decided only at the end of the file. For a member of 10 bytes, a file of 8 fails
    // here, while one of 12 has already failed at the size check below, without being read to its
    // end.
    if (got == 0) return size == member.length && crc == member.crc;
    size += got;
    if (size > member.length) return false;
    crc = crc16(crc, ioBuffer, got);
  }
}

// Copies the rest of an open file into the archive output through ioBuffer.
void copyFileOut(UpdateRun& run, dos::Handle file) {
  std::uint8_t* const ioBuffer = run.work.ioBuffer();
  for (;;) {
    const std::size_t got = dos::read(file, ioBuffer, kIoBufferSize).count;
    if (got == 0) return;
    writeNewArchive(run, ioBuffer, got);
  }
}

}  // namespace

// Both sides are sorted, so one forward pass over the old archive serves all calls, provided the
// names come in order. With old members A, C and E, a call for D copies A and C through, reads E,
// leaves it pending and returns Add; a call for E then finds it without another read and returns
// Replace or Keep.
MergeResult mergeTo(UpdateRun& run, const char* name, std::uint32_t timeStamp) {
  bool& pendingOld = run.update.pendingOld;
  if (!haveOldMembers(run.old)) {
    blankComment(run.old);
    return MergeResult::Add;
  }
  for (;;) {
    if (pendingOld) {
      // The header is still in oldHeader from an earlier call, but the comment was blanked for the
      // file added in between.
      refetchOldComment(run.old);
    } else {
      if (!readOldHeader(run.old)) return MergeResult::Add;
      pendingOld = true;
    }
    const int order = compareNames(name, run.old.oldHeader.name.data());
    // The old member belongs after this file. pendingOld stays set, so the next call, or
    // finishArchive, still deals with it.
    if (order < 0) {
      blankComment(run.old);
      return MergeResult::Add;
    }
    // From here on the member is used up, by copying or skipping. Left set, the flag would make
    // the next call treat its header as unread data.
    pendingOld = false;
    if (order == 0) {
      if (keepsOldMember(timeStamp, run.old.oldHeader.timeStamp())) {
        copyMemberThrough(run);
        return MergeResult::Keep;
      }
      // Leaves the old archive just past the member's data and its header in oldHeader;
      // processFile relies on both to bring the member back when encoding fails.
      skipOldMember(run.old);
      return MergeResult::Replace;
    }
    // No file of this name can still come, so the member goes over unchanged and the loop takes
    // the next one.
    copyMemberThrough(run);
  }
}

// The date is in the high half of both stamps, so a plain unsigned comparison orders by date first
// and then by time. Equal stamps keep the old member.
bool keepsOldMember(std::uint32_t fileTimeStamp, std::uint32_t memberTimeStamp) {
  return options.newerOnly && fileTimeStamp <= memberTimeStamp;
}

EncodingForecast::EncodingForecast(const OldArchiveState& old, const SelectionState& selection)
    : selection_(selection) {
  if (options.newerOnly) scout_ = std::make_unique<OldMemberScout>(old);
}

// Only a forecast: it changes nothing in the run, and mergeTo decides at the file's turn. With a
// member found, it applies the same keepsOldMember test to the file's present time.
bool EncodingForecast::likely(const FileEntry& entry) {
  if (scout_ == nullptr) return true;
  std::uint32_t memberTimeStamp = 0;
  switch (scout_->find(entry.name, memberTimeStamp)) {
    case OldMemberScout::Found::Unknown:
      return true;
    case OldMemberScout::Found::None:
      return !options.existingOnly;
    case OldMemberScout::Found::Member:
      break;
  }
  char path[2 * kPathSize];
  entryPath(selection_, entry, path);
  const dos::Handle input = dos::openRead(path, options.readShareMode).handle;
  // Left out at its turn too.
  if (input == dos::kNoHandle) return false;
  std::uint16_t date = 0, time = 0;
  dos::getFileTime(input, date, time);
  dos::close(input);
  return !keepsOldMember((std::uint32_t{date} << 16) | time, memberTimeStamp);
}

// Sets the name alone; the other fields stay zero for the caller to fill in. "A.TXT" gives five
// characters, a zero, then kNameFill to the end of the field. A longer name is cut to kNameField -
// 1 characters, so the zero always fits.
ArcHeader memberHeaderFor(const FileEntry& entry) {
  ArcHeader header{};
  std::memset(header.name.data(), kNameFill, kNameField);
  const std::size_t length = strnlen(entry.name, kNameField - 1);
  std::memcpy(header.name.data(), entry.name, length);
  header.name[length] = 0;
  if (options.lowerCaseNames) {
    for (std::size_t i = 0; i < length; ++i) header.name[i] = dos::lowerAscii(header.name[i]);
  }
  return header;
}

void processFileTable(UpdateRun& run) {
  const std::size_t count = fileCount(run.selection);
  const std::unique_ptr<ReadAhead> ahead = ReadAhead::start(run, count);
  for (std::size_t slot = 0; slot < count; ++slot) {
    Turn turn{slot, ahead.get(), nullptr};
    // The count includes this slot: of 5 files, slot 0 passes 5 and slot 4 passes 1.
    if (ahead != nullptr) turn.job = ahead->turn(slot, count - slot);
    processFile(run, nextFileEntry(run.selection), turn);
    turn.job = nullptr;
    // Done for every slot, also one left out or kept, where the ratio is simply the one carried
    // in. A worker waiting on a slot never settled could wait on.
    if (ahead != nullptr) ahead->settle(slot, run.update.carriedRatio);
  }
}

void processFile(UpdateRun& run, FileEntry* entry, const Turn& turn) {
  UpdateState& update = run.update;
  // Comes before any return, so that there is one stamp per slot even for files left out; postPass
  // finds a file's stamp by its index.
  if (options.moveSources) update.readStamps.emplace_back();
  if (entry == nullptr) return;
  char path[2 * kPathSize];
  entryPath(run.selection, *entry, path);

  const dos::Handle input = dos::openRead(path, options.readShareMode).handle;
  if (input == dos::kNoHandle) {
    leftOutMessage(run.messages, "Can't open: ", path);
    // An empty name marks the entry as left out: postPass then neither deletes the file nor clears
    // its archive bit. As mergeTo has not run yet, an old member of this name is still in line to
    // be copied through.
    entry->name[0] = 0;
    return;
  }
  // Taken before any byte is read, so that postPass can notice a change made during or after the
  // reading.
  if (options.moveSources) dos::fileStamp(input, update.readStamps.back());
  std::uint16_t date = 0, time = 0;
  dos::getFileTime(input, date, time);

  const MergeResult merge = mergeTo(run, entry->name, (std::uint32_t{date} << 16) | time);
  switch (merge) {
    case MergeResult::Add:
      if (options.existingOnly) {
        entry->name[0] = 0;
        dos::close(input);
        return;
      }
      putText("Adding:   ");
      break;
    case MergeResult::Replace:
      putText("Updating: ");
      break;
    case MergeResult::Keep:
      // A move deletes the file only when the member kept holds its bytes:
      // a file edited since may be older, or within the member's tick.
      if (options.moveSources && !holdsMemberBytes(run.work.ioBuffer(), input, run.old.oldHeader)) entry->name[0] = 0;
      dos::close(input);
      return;
  }

  ++update.changedCount;
  const std::size_t length = strnlen(entry->name, kNameField - 1);
  ArcHeader header = memberHeaderFor(*entry);
  header.date = date;
  header.time = time;
  putText(header.name.data());
  // Pads the name to a column of 13: "A.TXT" has 5 characters and gets 8 spaces.
  putSpaces(int(13 - length));

  const compress::EncodeResult result = encodeEntry(run, input, *entry, header, turn);
  removeTemp(run.temps.crunchOverflowFile);
  dos::close(input);
  if (result != compress::EncodeResult::Written) {
    putNewline();
    leftOutMessage(run.messages, result == compress::EncodeResult::Changed ? "File changed while being read: "
                                                              : "Can't read: ",
                   path);
    entry->name[0] = 0;
    --update.changedCount;
    // The old member of that name stays.
    if (merge == MergeResult::Replace) {
      // skipOldMember moved past the data, so going back compressedSize bytes reaches its start;
      // for 500 bytes the offset is -500. The widening to a signed type must come before the
      // minus, or an unsigned value would wrap to a large positive one.
      dos::seek(run.old.oldArchive, -std::int64_t{run.old.oldHeader.compressedSize}, 1);
      copyMemberThrough(run);
    }
    return;
  }

  promptComment(run.old);
  appendNewComment(run.old, run.temps.commentFile);
}

// Needs the member's header in oldHeader and the old archive positioned at the first byte of its
// data; leaves it just behind that data.
void copyMemberThrough(UpdateRun& run) {
  // Written on its own because encodeHeader fills only the kHeaderSize - 1 bytes after the marker.
  const std::uint8_t marker = kArcMarker;
  writeNewArchive(run, &marker, 1);
  std::uint32_t& latestTimeStamp = run.update.latestTimeStamp;
  latestTimeStamp = std::max(latestTimeStamp, run.old.oldHeader.timeStamp());
  std::uint8_t header[kHeaderSize - 1];
  encodeHeader(run.old.oldHeader, header);
  writeNewArchive(run, header, sizeof header);

  // A member that runs past the end of the old archive is damage, never a
  // short member in the new one.
  std::uint8_t* const ioBuffer = run.work.ioBuffer();
  std::uint32_t left = run.old.oldHeader.compressedSize;
  while (left > 0) {
    // The limit keeps the last read from running into the next member: with 10 bytes left, only 10
    // are asked for.
    const std::size_t got =
        dos::read(run.old.oldArchive, ioBuffer, std::min<std::uint32_t>(left, kIoBufferSize)).count;
    if (got == 0) archiveError();
    writeNewArchive(run, ioBuffer, got);
    left -= std::uint32_t(got);
  }
  appendNewComment(run.old, run.temps.commentFile);
}

void deletePass(UpdateRun& run) {
  while (readOldHeader(run.old)) {
    if (memberSelected(run.old.oldHeader)) {
      putTextLine("Deleting: ", run.old.oldHeader.name.data());
      skipOldMember(run.old);
    } else {
      copyMemberThrough(run);
    }
  }
}

void finishArchive(UpdateRun& run) {
  bool& pendingOld = run.update.pendingOld;
  // Nothing was added or replaced and no option asks for a rewrite, so the temporary files go and
  // the old archive stays as it is.
  if (run.update.changedCount == 0 && !options.commentMembers && !options.archiveCommentOnly &&
      !options.editArchiveComment && !options.deleteMembers && !options.archiveTimeLatest) {
    removeTemp(run.temps.newArchiveFile);
    removeTemp(run.temps.copyFile);
    removeTemp(run.temps.commentFile);
    if (run.old.oldArchive != dos::kNoHandle) dos::close(run.old.oldArchive);
    run.old.oldArchive = dos::kNoHandle;
    return;
  }

  if (run.old.oldArchive != dos::kNoHandle && !run.old.oldAtEnd) {
    // This member's header is already read, and the file position is at its data. It must be
    // copied before readOldHeader is called again, which expects to stand at a header.
    if (pendingOld) {
      pendingOld = false;
      refetchOldComment(run.old);
      copyMemberThrough(run);
    }
    while (readOldHeader(run.old)) copyMemberThrough(run);
  }
  static constexpr std::uint8_t kEndMarker[2] = {kArcMarker, 0};
  writeNewArchive(run, kEndMarker, sizeof kEndMarker);

  blankComment(run.old);
  auto* areaHeader = reinterpret_cast<std::uint8_t*>(run.old.commentInput.text);
  const bool hasArchiveComment =
      options.archiveCommentOnly || options.editArchiveComment || run.old.archiveCommentPresent;
  if (hasArchiveComment) {
    areaHeader[3] = 0;
    writeNewArchive(run, reinterpret_cast<const std::uint8_t*>(run.old.archiveComment), kCommentSize);
  }
  if (run.old.commentsCarried || hasArchiveComment) {
    // Taken after the archive comment and before the area header, so it is the header's own
    // offset. If the end marker ends at 1000, x is 1000 without an archive comment and 1000 +
    // kCommentSize with one. The check bytes and the trailer both use it.
    const std::uint32_t x = run.sink.position();
    if (run.old.commentsCarried) {
      areaHeader[0] = 1;
      areaHeader[1] = commentCheck1(x);
      areaHeader[2] = commentCheck2(x);
    }
    writeNewArchive(run, areaHeader, kCommentSize);
    if (run.old.commentsCarried) {
      TempFile& commentFile = run.temps.commentFile;
      // The flush must come before the seek, or the comments still held back would miss the copy
      // or land at the wrong place.
      flushNewComments(run.old, commentFile);
      dos::seek(commentFile.handle, 0, 0);
      copyFileOut(run, commentFile.handle);
      removeTemp(commentFile);
    }
    std::uint8_t trailer[kTrailerSize];
    std::memcpy(trailer, kTrailerMagic.data(), kTrailerMagic.size());
    putLe32(trailer + kTrailerMagic.size(), x);
    writeNewArchive(run, trailer, sizeof trailer);
  }
  // What is still buffered must reach the file first, since replaceArchive syncs, measures or
  // renames the file itself.
  flushNewArchive(run);
  replaceArchive(run);
}

void postPass(UpdateRun& run) {
  const std::vector<dos::FileStamp>& readStamps = run.update.readStamps;
  rewindFileTable(run.selection);
  char path[2 * kPathSize];
  for (std::size_t i = 0; i < fileCount(run.selection); ++i) {
    const FileEntry* entry = nextFileEntry(run.selection);
    // Skipping still advances i, which keeps it in step with readStamps.
    if (entry == nullptr || entry->name[0] == 0) continue;
    entryPath(run.selection, *entry, path);
    if (options.moveSources) {
      dos::FileStamp now;
      // A source is deleted only while its stamp equals the one taken when it was opened; without
      // a stamp to compare, or with a different one, the file stays and is reported.
      if (i >= readStamps.size() || !dos::fileStamp(path, now) || now != readStamps[i])
        leftOutMessage(run.messages, "File changed while being read: ", path);
      else if (!dos::remove(path))
        leftOutMessage(run.messages, "Can't delete: ", path);
    }
    if (options.archiveBitMode) {
      std::uint8_t attributes = 0;
      if (dos::getAttributes(path, attributes))
        dos::setAttributes(path, std::uint8_t(attributes & ~dos::kArchive));
    }
  }
}

}  // namespace lampo::archiver
