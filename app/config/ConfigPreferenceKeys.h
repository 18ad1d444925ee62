#ifndef BRELLOW_APP_CONFIG_CONFIGPREFERENCEKEYS_H
#define BRELLOW_APP_CONFIG_CONFIGPREFERENCEKEYS_H

// The preferences served by plain accessors, one line per key: the key text
// is also the row name in "Peer.db", so it must be spelled exactly. Each
// list is expanded with a macro that makes the getter "Get" + key and the
// setter "Set" + key. Keys with accessors of their own shape are not here.

#define BRELLOW_INT_PREFERENCES(X)     \
  X(MusicFilesSharing)                 \
  X(MusicEstimationStatus)             \
  X(MusicFileUnscannedEstimate)        \
  X(LastUploadTime)                    \
  X(TimeToFirstTrack)                  \
  X(RetryOverlimitTracksGeneration)    \
  X(UserAllowedBandwidthKbps)          \
  X(MusicFilesDownloaded)              \
  X(MusicFilesFailedToDownload)        \
  X(MusicTotalFilesToDownload)         \
  X(MusicEstimatedFilesToDownload)     \
  X(DownloadAllLocation)               \
  X(DownloadPurchasedLocation)         \
  X(UserAllowedDownloadBandwidthKbps)  \
  X(AccountAutologon)                  \
  X(ForceLoginResult)                  \
  X(RestartPurpose)

// The upload counters: their accessors hold the counters mutex, so a
// caller's read-modify-write under that mutex is not interleaved.
#define BRELLOW_COUNTER_PREFERENCES(X) \
  X(MusicFilesUploaded)                \
  X(MusicFilesWithErrors)              \
  X(CurrentBatchRevision)

#define BRELLOW_INT64_PREFERENCES(X)              \
  X(DownloadFullFileBytesRemaining)               \
  X(DownloadPurchasedIncrementalServerToken)      \
  X(DownloadAllIncrementalServerToken)            \
  X(DownloadPurchasedLastDownloadTime)            \
  X(DownloadAllLastDownloadTime)                  \
  X(DownloadInProgressIncrementalServerToken)     \
  X(DownloadInProgressLastDownloadTime)

#define BRELLOW_BOOL_PREFERENCES(X)    \
  X(FilterOutPodcasts)                 \
  X(PlaylistsSharing)                  \
  X(PlaylistFiltering)                 \
  X(ManualSync)                        \
  X(DownloadMusic)                     \
  X(ExportMusic)                       \
  X(DownloadListingFailed)             \
  X(DownloadPurchasedAuto)             \
  X(DownloadInProgressPurchasesOnly)   \
  X(RestartingForUpdate)               \
  X(CommunicationProblems)             \
  X(EnableCrashReporting)              \
  X(EnableUiAutoStart)

#define BRELLOW_STRING_PREFERENCES(X)  \
  X(iTunesLibraryPath)                 \
  X(iTunesMusicFolderPath)             \
  X(DownloadPath)                      \
  X(DownloadAllLastPath)               \
  X(DownloadPurchasedLastPath)         \
  X(Username)                          \
  X(CurrentAccessToken)                \
  X(CurrentRefreshToken)               \
  X(SupportedLanguages)                \
  X(OverrideLanguage)

#define BRELLOW_LIST_PREFERENCES(X)    \
  X(SharedMusicFolders)                \
  X(SelectedPlaylists)                 \
  X(ParsedPlaylistNames)               \
  X(ParsedPlaylistExternalIds)

#define BRELLOW_SECURE_PREFERENCES(X)  \
  X(CurrentSID)                        \
  X(CurrentLSID)                       \
  X(CurrentAUTH)

#endif
