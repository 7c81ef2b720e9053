// Every line update/ shows the user, in one list: the engine's and the runs' (update, plan,
// backup, restore) log lines, the message buffer, the status line of the progress bar, the
// warning boxes and the error text a run ends with. A new failure line goes here, beside the
// others of its job, and the code names it from here.
//
// Lines without a path are printf formats for MessageBuffer::Format (a 256-byte buffer) or
// FormatText (update/reporting.h), so that the compiler checks each format against its
// arguments. Lines that carry a path or the system's reason go straight to the log, which has
// no such limit: they are built by the functions below.
// The texts are what users, scripts and the golden log know, byte for byte, spelling included.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::texts {

// The errors that end a run: the caller logs them and shows them in a box.
inline constexpr char kErrImei[] = "Error reading IMEI!";
inline constexpr char kErrMapInfo[] = "Error reading map info!";
inline constexpr char kErrMemory[] = "Out of memory!";
inline constexpr char kErrMapData[] = "Can't read map data!";
inline constexpr char kErrChecksum[] = "Wrong Checksum! Mapfile corrupt?";
inline constexpr char kErrProduct[] = "Wrong Mapping for this Mobile!";
inline constexpr char kErrBlocks[] = "Can't send mapping blocks to mobile!";
inline constexpr char kErrVersion[] = "Can't write Map version info to mobile!";
inline constexpr char kErrUndo[] = "Can't save the undo file: nothing written to mobile!";
inline constexpr char kErrFreeSpace[] = "Can't read the handset's free space: %s";
inline constexpr char kBackupFailedText[] = "Can't read the blocks of the mobile!";
inline constexpr char kBackupNotWrittenText[] = "Can't write the backup file!";
inline constexpr char kRestoreFailedText[] = "Can't restore the Eelite blocks to mobile!";
inline constexpr char kRestoreOtherHandsetText[] =
    "The backup is of another handset: nothing restored!";
// The same for a restore that also put back Eefull blocks or deleted blocks: more than the
// Eelite blocks of mapsave.eel.
inline constexpr char kStoreRestoreFailedText[] = "Can't restore the blocks of the backup to mobile!";

// What a run that went well says last.
inline constexpr char kBackedUpText[] = "The blocks of the mobile have been saved successfully!";
inline constexpr char kRestoredText[] = "The Eelite blocks have been restored to mobile successfully!";
inline constexpr char kStoreRestoredText[] =
    "The blocks of the backup have been restored to mobile successfully!";

// The opening of every run: the handset's IMEI.
inline std::string ImeiLine(const std::string& imei) { return "IMEI: " + imei + "\r\n"; }

// The map read and checked.
inline constexpr char kMapInfoUnreadable[] =
    "ERROR: Can't read map info! Mapfile corrupt?\r\n"
    "Please use mapping [Productname]_[1|2]_[Provider]_[SWV]_00xx.map\r\n"
    "e.g. Velmora_K71_1_Standard_11_0001.map or Velmora_K71_2_BRD-Handel_11_0046.map";
inline constexpr char kMapFileInfo[] =
    "\r\nMapFile-Info\r\nProduct:\t%i\r\nProvider:\t0x%.2x\r\nMap-Version:\t0x%.2x"
    "\r\nSWVersion:\t%i\r\nTime:\t%06d\r\nDate:\t%06d\r\n";
inline constexpr char kStandardMapping[] = "Standard-Mapping\r\n";
inline constexpr char kDeltaMapping[] = "Delta-Mapping\r\n";
inline constexpr char kReadingMapData[] = "Read Data, please wait...\r\n";
inline constexpr char kChecksumOk[] = "Checksum OK\r\n";

// A mapping of another product than the handset's (the run's error is kErrProduct).
inline constexpr char kWrongMapping[] =
    "Map-Product: %d  HW-Product: %d\r\nERROR: Wrong Mapping for this Mobile\r\n";

inline constexpr char kWritingMapVersion[] = "Writing Map-Version to Mobile.\r\n";

// The undo file, read before the first change.
inline constexpr char kUndoUnreadable[] =
    "ERROR: Can't read the blocks for the undo file: nothing written\r\n";
inline std::string UndoNotWritten(const std::string& why) {
  return "ERROR: Can't write the undo file (" + why + "): nothing written\r\n";
}
inline std::string EarlierUndoKept(const std::string& imei, const std::string& path) {
  return "An earlier run of handset " + imei + " left the undo file " + path +
         ": kept (it holds the blocks from before that run)\r\n";
}
inline std::string UndoExistsKept(const std::string& path) {
  return "The undo file " + path + " exists: kept\r\n";
}
inline std::string UndoWritten(const std::string& path) {
  return "Undo file written to " + path + "\r\n";
}

// The plan of an update (--plan).
inline constexpr char kPlanHead[] =
    "\r\nPlan: nothing is written\r\nHW-Product: %d\r\nEelite: %u bytes free, %u "
    "when compacted; highest logical block %u\r\n";
inline constexpr char kPlanCollectionHere[] = "Garbage collection likely here\r\n";
inline constexpr char kPlanNoCollection[] = "No garbage collection expected\r\n";
inline constexpr char kPlanCollections[] = "Garbage collections likely: %d\r\n";
inline constexpr char kPlanSomeFail[] = "Some blocks would fail: see above\r\n";
inline constexpr char kPlanFits[] = "The mapping fits this handset\r\n";
// A block's line of the plan: the head, what would be done, and why it would fail.
inline constexpr char kPlanBlockHead[] = "Block %d %s: ";
inline constexpr char kPlanNothing[] = "nothing";
inline constexpr char kPlanWrite[] = "write, ";
inline constexpr char kPlanCreate[] = "create, ";
inline constexpr char kPlanDeleteCreate[] = "delete and create, ";
inline constexpr char kPlanDelete[] = "delete";
inline constexpr char kPlanDeleteSize[] = "delete, %u bytes";
inline constexpr char kPlanNoAction[] = "nothing (operation %u has no action)";
inline constexpr char kPlanNewBlock[] = "new block, %u bytes";
inline constexpr char kPlanSameSize[] = "%u bytes, as before";
inline constexpr char kPlanSizeChange[] = "%u -> %u bytes";
inline constexpr char kPlanVersionChange[] = ", version %u -> %u";
inline constexpr char kPlanExistenceUnknown[] = " (not known whether it exists: %s)";
inline constexpr char kPlanWouldFail[] = "; would fail: ";
inline constexpr char kPlanNoArea[] = "area code %u names no area";
inline constexpr char kPlanNoSuchBlock[] = "no such block to delete";
inline constexpr char kPlanAboveHighest[] = "above the highest logical block %u";
inline constexpr char kPlanNoRoomAfterCollection[] = "no room even after a garbage collection";
inline constexpr char kPlanNoRoomForCreate[] = "no room for it (a create does not compact the area)";

// A backup (--backup).
inline std::string NamesBesideExist(const std::string& path, const std::string& lastName) {
  return path + " and the names beside it up to " + lastName + " exist";
}
inline std::string CannotWriteBackup(const std::string& why) { return "ERROR: " + why + "\r\n"; }
inline std::string FileExistsKept(const std::string& path) {
  return "The file " + path + " exists: kept\r\n";
}
inline std::string BackupOfBlocksWritten(size_t count, const std::string& path) {
  return "Backup of " + std::to_string(count) + " blocks written to " + path + "\r\n";
}

// A restore (--restore).
inline std::string OtherHandsetRefused(const std::string& path, const std::string& backupImei,
                                       const std::string& connected) {
  return "ERROR: " + path + " holds the blocks of handset " + backupImei +
         ", not of the connected handset " + connected +
         ". Nothing written (--other-handset writes them all the same).\r\n";
}
inline std::string OtherHandsetOnPurpose(const std::string& backupImei, const std::string& connected) {
  return "Writing the blocks of handset " + backupImei + " into handset " + connected +
         " on purpose (--other-handset)\r\n";
}
inline std::string Restoring(size_t count, const std::string& path) {
  return "Restoring " + std::to_string(count) + " blocks from " + path + "\r\n";
}
inline std::string DeletingAbsent(size_t count) {
  return "Deleting the blocks that were not there: " + std::to_string(count) + "\r\n";
}
inline std::string DeletingBeyond(unsigned highest) {
  return "Deleting the blocks beyond the backup's numbers, up to the highest block number " +
         std::to_string(highest) + "\r\n";
}

// Block writing.
inline constexpr char kWritingBlocksStatus[] = "Writing blocks";
inline constexpr char kBlockWritten[] = "Block %d written\r\n";
inline constexpr char kCannotCollectGarbage[] = "\r\nERROR: Cant do garbage collection\r\n";

// A block that failed (the run's error line after it).
inline constexpr char kBlockInterrupted[] =
    "Interrupted: block %d and the blocks after it not written\r\n";
inline constexpr char kVerifyCannotRead[] =
    "Block %d verify failed: cannot read it back\r\nError:%s\r\n";
inline constexpr char kVerifyVersion[] = "Block %d verify failed: version %u read back\r\n";
inline constexpr char kVerifySize[] = "Block %d verify failed at byte %d: %u bytes read back\r\n";
inline constexpr char kVerifyData[] = "Block %d verify failed at byte %d\r\n";
inline constexpr char kBlockNotWritten[] = "Block %d not written\r\nError:%s\r\n";

// The garbage collection.
inline constexpr char kCollectionReadingOut[] = "Garbage Collection\r\nReading out max. %u Blocks \r\n";
inline constexpr char kCollectionReadingStatus[] = "Garbage Collection reading EELite";
inline constexpr char kCollectionErasing[] = "\r\nDeleting complete Eelite\r\n";
inline constexpr char kCollectionWritingBack[] = "Writing back Blocks\r\n";
inline constexpr char kCollectionWritingStatus[] = "Garbage Collection writing EELite";
inline constexpr char kCollectionRetry[] =
    "ERROR: Can't write back data to Mobile. Try again! (Last trail!)\r\n";
inline constexpr char kCannotCopyBeforeErase[] =
    "\r\nERROR: Can't save a copy of the Eelite blocks before erasing them (%s). "
    "Nothing erased.\r\n";

inline std::string PrivateFolderRefused(const std::string& why, const std::string& copyPath) {
  return "The private folder was refused (" + why + "); the copy of the Eelite blocks is in " +
         copyPath + "\r\n";
}
inline std::string WriteAheadCopyKept(const std::string& path) {
  return "The Eelite blocks read out are kept in " + path + "\r\n";
}

// The backup after a failed write-back.
inline constexpr char kBackupWriting[] =
    "\r\nIMPRORTANT INFO: Writing Backup from EELITE to mapsave.eel\r\n";
inline constexpr char kBackupRestoreTool[] = "Use BLKTOOL -w mapsave.eel to restore data.\r\n";
inline constexpr char kCannotBackup[] = "\r\nERROR: Can't backup EELITE (mapsave.eel) !\r\n";

inline std::string BackupNotWrittenThere(const std::string& refusal) {
  return "Backup not written there: " + refusal + "\r\n";
}
inline std::string EarlierBackupKept(const std::string& keptAs) {
  return "Earlier backup kept as " + keptAs + "\r\n";
}
inline std::string BackupWritten(const std::string& path) {
  return "Backup written to " + path + "\r\n";
}
inline std::string HandsetBackupWritten(const std::string& path) {
  return "Handset backup written to " + path + "\r\n";
}
inline std::string CannotWriteHandsetBackup(const std::string& mapsaveName, const std::string& why) {
  return "ERROR: Can't write the handset backup beside " + mapsaveName + " (" + why + ")\r\n";
}
inline std::string RestoreCommand(const std::string& path, const std::string& port) {
  return "Or restore it with: velmora-cli --restore " + path + " --port " + port + "\r\n";
}

// Restoring saved blocks.
inline constexpr char kRestoringEeliteStatus[] = "Restoring EELite blocks";
inline constexpr char kRestoringEefullStatus[] = "Restoring EEFull blocks";
inline constexpr char kBlockRestored[] = "Block %d restored\r\n";
inline constexpr char kBlockNotRestored[] = "Block %d not restored\r\nError:%s\r\n";
inline constexpr char kBlockDeleted[] = "Block %d deleted (it was not there before)\r\n";
inline constexpr char kBlockNotDeleted[] = "Block %d not deleted\r\nError:%s\r\n";

// Reading blocks out for a backup or an undo file.
inline constexpr char kReadingBlocksStatus[] = "Reading blocks";
inline constexpr char kReadingBlock[] = "Reading block %d\r\n";
inline constexpr char kBlockNotRead[] = "Block %d cannot be read\r\nError:%s\r\n";
inline constexpr char kRestoredUnreadable[] =
    "Block %d not restored\r\nError: cannot read it back: %s\r\n";
inline constexpr char kRestoredOtherData[] =
    "Block %d not restored: the handset holds other data\r\n";

inline std::string BlocksNotTried(size_t left) {
  return "Stopped: " + std::to_string(left) + " blocks not tried\r\n";
}

// The map-version record.
inline constexpr char kDeltaVersionDiffers[] =
    "Not the same Delta-Mapping-Version as Standard-Mapping in Mobile!\r\n";

}  // namespace velmora::texts
