# Test cases left out of the Windows suite, per test program (GoogleTest patterns).
# Each group names why: the case checks POSIX behaviour, or its expected texts spell
# paths with "/" where the Windows build writes "\" (to be written with the
# platform's separator, then they can join).

# Read-only directories refuse new entries on POSIX only (on Windows the
# read-only attribute of a folder protects nothing).
set(mcr_windows_excluded_test_platform File.CreatesAndRemovesDirectories
    # Wine makes no symbolic links.
    File.ListsAndFindsEntries)
set(mcr_windows_excluded_test_common FileQueries.RaiseOtherErrorsOnlyWhenAsked
    FileQueries.DeleteTreeTriesEveryEntryAndKeepsTheDirectoryOnFailure)
set(mcr_windows_excluded_test_log LogFileTest.UnwritablePlacesLoseTheLineSilently)
set(mcr_windows_excluded_test_handler TermHandler.StuckLeftoverIsRetriedAtTheTurnAndBlocksTheDelivery)

# Expected paths and device names written POSIX-style, and read-only directories.
set(mcr_windows_excluded_test_config
    KonfigTermTest.LoadsAWholeInstallation KonfigTermTest.MissingKeysTakeTheirDefaults
    KonfigTermTest.SettingsChangedIgnoresMissingFilesAndNoticesNewOnes KonfigTermTest.LoadFailures
    KonfigTermTest.UnreadableLocalIniIsNoFault DataDirectory.IsBesideTheProgramFolder
    DataDirectory.IsCreatedWithItsParents StationList.ReadsStationsOneToFifteen
    MemIniFile.MissingAndUnreadableFiles MemIniFile.FailedWriteBackRaisesAndKeepsTheFile)
set(mcr_windows_excluded_test_data
    MinistammTest.NamesTheFilesByStation MinistammTest.DamagedRecordAtOpenDeletesTheData
    MinistammTest.DamagedRecordAtLookupDeletesTheData MinistammTest.UndeletableDamagedDataIsKeptAndNotReportedDeleted
    TFile.BuildsFileNamesFromTheModeBits TFile.ReadOfAMissingFileRestoresTheBackupOrCreatesTheFile
    TFile.WriteDoesNotRestoreTheBackup TFile.PlatformErrorsKeepTheirCode TFile.SingleRecordFiles
    BookingsTest.BookingDirectoryFollowsTheStationKind TIndexedFileTest.IndexFileErrorsNameTheIndexFile)
# Folder names in messages converted from UTF-8 file names (Linux only).
list(APPEND mcr_windows_excluded_test_config KonfigTermPaths.MessagesShowNonAsciiFoldersOnce)
# Wine makes no symbolic links.
list(APPEND mcr_windows_excluded_test_common FileQueries.DeleteTreeRemovesALinkGivenAsTheTreeItself)
# Renames a booking file while it is held open, which Windows sharing refuses by
# design; the Windows truth is BookingsTest.FileCannotBeTakenAwayDuringAWrite.
list(APPEND mcr_windows_excluded_test_data BookingsTest.WaitsForTheLockAndWritesToTheNameNotTheTakenFile)
