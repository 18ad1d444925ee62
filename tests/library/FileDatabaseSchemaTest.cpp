/*
 * Checks the layout of the library database file when it is created or upgraded, and which rows
 * and files survive opening. Fixed strings list every sqlite_master object and each table's
 * columns. kVersion38 and the two step arrays rebuild an old file with hand-written SQL. MakeFile
 * runs those statements up to a chosen version; Open then upgrades the file, and CheckLayout
 * compares the result with the fixed lists. Further tests cover files that are discarded (a
 * version with no step, a changed source or account), how an XFILES row maps to an XFile record,
 * and calls made before Open. Tests that build several files reset _database and unlink the file
 * before each one.
 */
#include "Shared/QelOpt/DatabaseHandle.h"
#include "app/library/TextHash.h"
#include "tests/library/LibraryFixture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace {

// Every object of a version-65 file: type, name and the table it belongs
// to, as sqlite_master lists them, sorted.
const char kObjects[] =
    "index|FILESALREADYDOWNLOADED_MD5HASH_INDEX|FILESALREADYDOWNLOADED,"
    "index|SCANFAILURES_FILEPATH_INDEX|SCANFAILURES,"
    "index|SCANFAILURES_REASON_INDEX|SCANFAILURES,"
    "index|XFILEDELETIONS_REVISIONDELETED_INDEX|XFILEDELETIONS,"
    "index|XFILEDELETIONS_XFILEID_REVISIONDELETED_INDEX|XFILEDELETIONS,"
    "index|XFILES_MD5HASH_STATUS_INDEX|XFILES,"
    "index|XFILES_REVISIONADDED_INDEX|XFILES,"
    "index|XFILES_ROOTID_FILEHANDLE_INDEX|XFILES,"
    "index|XFILES_STATUS_REVISION_INDEX|XFILES,"
    "index|XFILES_UNSELECTED_INDEX|XFILES,"
    "index|sqlite_autoindex_FILESALREADYDOWNLOADED_OLD_1|FILESALREADYDOWNLOADED_OLD,"
    "index|sqlite_autoindex_FILESTODOWNLOAD_1|FILESTODOWNLOAD,"
    "index|sqlite_autoindex_UPLOADSSEEN_1|UPLOADSSEEN,"
    "table|CONFIGS|CONFIGS,"
    "table|FILESALREADYDOWNLOADED|FILESALREADYDOWNLOADED,"
    "table|FILESALREADYDOWNLOADED_OLD|FILESALREADYDOWNLOADED_OLD,"
    "table|FILESTODOWNLOAD|FILESTODOWNLOAD,"
    "table|FILESTOUPLOAD|FILESTOUPLOAD,"
    "table|LISTITEMS|LISTITEMS,"
    "table|LISTS|LISTS,"
    "table|PROCESSINGATTEMPTS|PROCESSINGATTEMPTS,"
    "table|REVISIONS|REVISIONS,"
    "table|ROOTS|ROOTS,"
    "table|SCANFAILURES|SCANFAILURES,"
    "table|SCHEMA|SCHEMA,"
    "table|UPLOADSSEEN|UPLOADSSEEN,"
    "table|XFILEDELETIONS|XFILEDELETIONS,"
    "table|XFILES|XFILES,"
    "table|sqlite_sequence|sqlite_sequence,"
    "trigger|insert_scanned_time|XFILES,"
    "trigger|update_last_modified_time|XFILES,"
    "trigger|update_status_last_modified_time|XFILES,"
    "trigger|update_uploads_seen_date|UPLOADSSEEN";

// Ordering by type, then name, gives rows in the same sorted order as kObjects. QueryRows joins
// columns with "|" and rows with ",".
const char kSelectObjects[] = "select type, name, tbl_name from sqlite_master order by type, name";

// The columns of each table of a new file in declaration order: name,
// type, "nn" for not null, "=default", "pk".
const std::map<std::string, std::string> kColumns = {
    {"SCHEMA", "SchemaVersion integer nn pk, Signature integer, CreationDate integer"},
    {"CONFIGS", "Id integer nn pk, MusicFileSharingType integer, PlaylistSharingType integer, UserId text"},
    {"REVISIONS",
     "Revision integer nn pk, Additions integer nn, Deletions integer nn, PlaylistAdditions integer nn, "
     "PlaylistDeletions integer nn, PlaylistItemAdditions integer nn, PlaylistItemDeletions integer nn, "
     "Date integer, Uploaded integer nn =0"},
    {"XFILES",
     "Id integer nn pk, RootId integer nn, FileHandle text nn, RevisionAdded integer nn, RevisionDeleted integer, "
     "FieldUpdateRevision integer, DisplayName text nn, DisplayPath text nn, IsFolder integer nn, Size integer nn, "
     "FileType integer nn, Usage integer nn, DateCreated integer nn, DateModified integer nn, "
     "TranscodingType integer, MusicChannels integer, MusicName text, MusicAlbum text, MusicArtist text, "
     "MusicAlbumArtist text, MusicComposer text, MusicComment text, MusicGenre text, MusicYear integer, "
     "MusicDuration integer, MusicTrackCount integer, MusicTrackNumber integer, MusicDiscCount integer, "
     "MusicDiscNumber integer, MusicCompilation integer, MusicBitRate integer, MusicSampleRate integer, "
     "MusicBpm integer, MusicAlbumArtStart integer, MusicAlbumArtSize integer, MusicAlbumArtType integer, "
     "MusicAlbumArt text, MusicStart integer, MusicLength integer, MD5Hash text, ServerId text, "
     "MusicRating integer, MusicPlayCount integer, MusicDateAdded integer, MusicDatePlayed integer, "
     "MusicUploadStatus integer, MusicUploadSelected integer nn =0, MusicLastScanned integer, "
     "MusicIsPodcast integer =0, StoreType integer =0, MusicLabelCode text, MusicUitsJson text, "
     "MusicContentRating integer =0, MusicAdditionalMetadataJson text, DeleteAfterUpload integer nn =0, "
     "RowLastModified integer nn =0, MusicUploadStatusLastModified integer nn =0"},
    {"XFILEDELETIONS",
     "XFileId integer nn, RevisionAdded integer nn, RevisionDeleted integer nn, MediaType integer nn"},
    {"ROOTS", "Id integer nn pk, Directory text nn, RootType integer nn, Deleted integer"},
    {"LISTS",
     "Id integer nn pk, Name text nn, MediaType integer nn, CollectionType integer nn, RevisionAdded integer nn, "
     "RevisionDeleted integer, ExternalId text nn, ServerId text"},
    {"LISTITEMS",
     "Id integer nn pk, ListId text nn, XFileId integer nn, RevisionAdded integer nn, RevisionDeleted integer, "
     "ServerListId text, ServerEntryId text"},
    {"FILESTOUPLOAD", "XFileId integer nn pk, Revision integer nn, Status integer nn, SessionUrl text, UploadUrl text"},
    {"SCANFAILURES",
     "FilePath text nn, ErrorReason int nn, Persistent integer nn =0, Size integer, DateModified integer"},
    {"FILESTODOWNLOAD",
     "songId text nn pk, title text, album text, album_artist text, artist text, track_number integer nn, "
     "Status integer nn =0, track_size integer nn, disc_number integer =0, total_disc_count integer =0"},
    {"FILESALREADYDOWNLOADED", "md5hash text, description text, result integer nn =1024"},
    {"FILESALREADYDOWNLOADED_OLD", "md5hash text nn pk, description text"},
    {"UPLOADSSEEN", "ServerId text pk, DateAdded integer"},
    {"PROCESSINGATTEMPTS", "Id integer nn pk, Md5Hash text, AbsolutePath text, Type integer, Attempts integer"},
};

// The same statements an older version of the program ran, written out
// here so that the fixtures do not come from the code under test: the
// tables of version 38 and what each later version added, up to 51.
const char* const kVersion38[] = {
    "create table SCHEMA ( SchemaVersion integer primary key not null, Signature integer, CreationDate integer )",
    "insert into SCHEMA values (38, 271828, 1300000000)",
    "create table CONFIGS ( Id integer primary key autoincrement not null, MusicFileSharingType integer, "
    "PlaylistSharingType integer, UserId text )",
    "create table REVISIONS ( Revision integer primary key not null, Additions integer not null, Deletions integer "
    "not null, PlaylistAdditions integer not null, PlaylistDeletions integer not null, PlaylistItemAdditions integer "
    "not null, PlaylistItemDeletions integer not null, Date integer, Uploaded integer not null default 0 )",
    "create table XFILES ( Id integer primary key autoincrement not null, RootId integer not null, FileHandle text "
    "not null, RevisionAdded integer not null, RevisionDeleted integer, FieldUpdateRevision integer, DisplayName "
    "text not null, DisplayPath text not null, IsFolder integer not null, Size integer not null, FileType integer "
    "not null, Usage integer not null, DateCreated integer not null, DateModified integer not null, TranscodingType "
    "integer, MusicChannels integer, MusicName text, MusicAlbum text, MusicArtist text, MusicAlbumArtist text, "
    "MusicComposer text, MusicComment text, MusicGenre text, MusicYear integer, MusicDuration integer, "
    "MusicTrackCount integer, MusicTrackNumber integer, MusicDiscCount integer, MusicDiscNumber integer, "
    "MusicCompilation integer, MusicBitRate integer, MusicSampleRate integer, MusicBpm integer, MusicAlbumArtStart "
    "integer, MusicAlbumArtSize integer, MusicAlbumArtType integer, MusicAlbumArt text, MusicStart integer, "
    "MusicLength integer, MD5Hash text, ServerId text, MusicRating integer, MusicPlayCount integer, MusicDateAdded "
    "integer, MusicDatePlayed integer, MusicUploadStatus integer )",
    "create unique index XFILES_ROOTID_FILEHANDLE_INDEX on XFILES (RootId, FileHandle)",
    "create table XFILEDELETIONS ( XFileId integer not null, RevisionAdded integer not null, RevisionDeleted "
    "integer not null, MediaType integer not null )",
    "create index XFILEDELETIONS_REVISIONDELETED_INDEX on XFILEDELETIONS (RevisionDeleted)",
    "create unique index XFILEDELETIONS_XFILEID_REVISIONDELETED_INDEX on XFILEDELETIONS (XFileId, RevisionDeleted)",
    "create table ROOTS ( Id integer primary key autoincrement not null, Directory text not null, RootType integer "
    "not null, Deleted integer )",
    "create table LISTS ( Id integer primary key not null, Name text not null, MediaType integer not null, "
    "CollectionType integer not null, RevisionAdded integer not null, RevisionDeleted integer, ExternalId text not "
    "null, ServerId text )",
    "create table LISTITEMS ( Id integer primary key not null, ListId text not null, XFileId integer not null "
    "references XFILES (Id), RevisionAdded integer not null, RevisionDeleted integer, ServerListId text, "
    "ServerEntryId text )",
    "create table FILESTOUPLOAD ( XFileId integer primary key not null references XFILES (Id), Revision integer "
    "not null, Status integer not null, SessionUrl text, UploadUrl text )",
};
// Statements covering versions 39 to 45, applied in one block and ending with SchemaVersion 45.
// Here MusicUploadSelected defaults to 1 and MusicLastScanned to 0. An upgraded file keeps those
// defaults, which is why CheckLayout patches two XFILES columns. FILESALREADYDOWNLOADED here is
// keyed on md5hash alone; after the upgrade its rows sit in the new table and the _OLD table is
// empty.
const char* const kVersion38To45[] = {
    "create table SCANFAILURES ( FilePath text not null, ErrorReason int not null )",
    "alter table XFILES add column MusicUploadSelected integer not null default 1",
    "alter table XFILES add column MusicLastScanned integer default 0",
    "create trigger insert_scanned_time after insert on XFILES begin update XFILES set MusicLastScanned = "
    "datetime('NOW') where Id = new.Id; end",
    "alter table XFILES add column MusicIsPodcast integer default 0",
    "create table FILESTODOWNLOAD ( songId text primary key not null, title text, album text, album_artist text, "
    "artist text, track_number integer not null, Status integer not null default 0, track_size integer not null )",
    "create table FILESALREADYDOWNLOADED ( md5hash text primary key not null, description text )",
    "update SCHEMA set SchemaVersion = 45",
};
// Adds two more XFILES columns and stamps version 51.
const char* const kVersion45To51[] = {
    "alter table XFILES add column StoreType integer default 0",
    "alter table XFILES add column MusicLabelCode text",
    "update SCHEMA set SchemaVersion = 51",
};

// Rows that the steps from 38 on keep, change or drop; `from` is the first
// version whose step touches them.
const char kXFilesColumns[] =
    "insert into XFILES (RootId, FileHandle, RevisionAdded, RevisionDeleted, DisplayName, DisplayPath, IsFolder, "
    "Size, FileType, Usage, DateCreated, DateModified, MusicName, MusicLength, MD5Hash, ServerId, "
    "MusicUploadStatus) values ";

class FileDatabaseSchemaTest : public LibraryFixture {
 protected:
  std::string Columns(const std::string& table) {
    return QueryRows(
        "select name || ' ' || lower(type) || case when \"notnull\" then ' nn' else '' end || "
        "case when dflt_value is not null then ' =' || dflt_value else '' end || case when pk then ' pk' else '' end "
        "from pragma_table_info('" +
        table + "')");
  }
  // kColumns separates columns with ", " for readability, while QueryRows uses a bare comma. For
  // example, "A integer, B text" becomes "A integer,B text". The search restarts at the replaced
  // comma, which no longer matches, so each separator is handled once.
  static std::string Expected(const std::string& columns) {
    std::string rows = columns;
    for (size_t at = rows.find(", "); at != std::string::npos; at = rows.find(", ", at)) rows.replace(at, 2, ",");
    return rows;
  }
  // `upgraded` is true for files that came through MakeFile. New files must match kColumns
  // exactly.
  void CheckLayout(bool upgraded) {
    EXPECT_EQ(QueryRows(kSelectObjects), kObjects);
    for (const auto& table : kColumns) {
      std::string expected = Expected(table.second);
      if (upgraded && table.first == "XFILES") {
        // Columns that versions 42 and 43 added keep their defaults of then.
        expected.replace(expected.find("MusicUploadSelected integer nn =0"), 33, "MusicUploadSelected integer nn =1");
        // 24 covers "MusicLastScanned integer" only, so " =0" is inserted before the comma that
        // follows it.
        expected.replace(expected.find("MusicLastScanned integer"), 24, "MusicLastScanned integer =0");
      }
      EXPECT_EQ(Columns(table.first), expected) << table.first;
    }
  }

  // Runs the whole script in one Exec. For a version other than 38, 45 or 51, it stamps that
  // number on the nearest lower layout: 37 gets the version-38 tables, and 66 gets the version-51
  // tables. The CONFIGS row holds the hash of kUsername, as a file opened by that account would.
  void MakeFile(int version) {
    std::string script;
    for (const char* sql : kVersion38) script += std::string(sql) + ";\n";
    if (version >= 45)
      for (const char* sql : kVersion38To45) script += std::string(sql) + ";\n";
    if (version >= 51)
      for (const char* sql : kVersion45To51) script += std::string(sql) + ";\n";
    if (version != 38 && version != 45 && version != 51) script += "update SCHEMA set SchemaVersion = " +
                                                                   std::to_string(version) + ";\n";
    Exec(script);
    Exec("insert into CONFIGS (MusicFileSharingType, PlaylistSharingType, UserId) values (0, 1, '" +
         TextHash(kUsername) + "')");
  }
};

// Config values set before the first Open are reset when the file is created from scratch.
TEST_F(FileDatabaseSchemaTest, NewFileHasTheWholeLayoutAndOneConfigsRow) {
  _config.SetCurrentBatchRevision(12);
  _config.SetMusicFilesUploaded(40);
  _config.SetFirstScanComplete(true);
  Open();

  CheckLayout(false);
  EXPECT_EQ(QueryInt("select count(*) from SCHEMA"), 1);
  EXPECT_EQ(QueryInt("select SchemaVersion from SCHEMA"), 65);
  // A new file gets a nonzero signature, and it is the same one GetCurrentSignature reports.
  EXPECT_NE(QueryInt("select Signature from SCHEMA"), 0);
  EXPECT_EQ(QueryInt("select Signature from SCHEMA"), Db().GetCurrentSignature());
  EXPECT_EQ(QueryRows("select MusicFileSharingType, PlaylistSharingType, UserId from CONFIGS"),
            "0|1|" + TextHash(kUsername));

  // Creating the file zeroes the batch revision, the uploaded count and the first-scan flag set
  // above.
  EXPECT_EQ(_config.GetCurrentBatchRevision(), 0);
  EXPECT_EQ(_config.GetMusicFilesUploaded(), 0);
  EXPECT_FALSE(_config.GetFirstScanComplete());
  // A new file starts at revision 1, with no metadata upload revision yet.
  EXPECT_EQ(Db().GetCurrentRevision(), 1u);
  EXPECT_EQ(Db().GetMetadataUploadRevision(), 0u);

  // The triggers stamp inserts and updates with the current UTC time.
  int64_t id = AddTrack(Track("hash"));
  // The insert trigger stores datetime('NOW'), which is TEXT. The status column keeps its integer
  // default of 0.
  EXPECT_EQ(QueryText("select typeof(MusicLastScanned) from XFILES where Id = " + std::to_string(id)), "text");
  EXPECT_EQ(QueryText("select typeof(MusicUploadStatusLastModified) from XFILES"), "integer");
  // Changing MusicUploadStatus fires both update triggers. Text times of this form compare as
  // strings in time order, so ">= datetime('NOW', '-1 minute')" finds the freshly stamped row.
  Exec("update XFILES set MusicUploadStatus = 2");
  EXPECT_EQ(QueryInt("select count(*) from XFILES where RowLastModified >= datetime('NOW', '-1 minute') and "
                     "MusicUploadStatusLastModified >= datetime('NOW', '-1 minute')"),
            1);
  // The UPLOADSSEEN trigger stamps DateAdded as text in the same way.
  Exec("insert into UPLOADSSEEN (ServerId) values ('server-1')");
  EXPECT_EQ(QueryText("select typeof(DateAdded) from UPLOADSSEEN"), "text");
}

// The same eleven rows are inserted into files of versions 38, 45 and 51, and the upgrade keeps,
// changes or drops each of them differently.
TEST_F(FileDatabaseSchemaTest, OlderFilesUpgradeStepByStepWithTheirRows) {
  // Each row's RevisionDeleted|MusicUploadStatus|MusicUploadSelected after
  // opening a file of version 38, 45 and 51 ("gone" when deleted).
  struct Row {
    // Label shown when a row's check fails.
    const char* name;
    // SQL values in kXFilesColumns order. Character 5 is the FileHandle letter, whose upper case
    // is the row's MusicName.
    const char* values;
    // Expected state after opening a file of versions 38, 45 and 51, in that order.
    const char* after[3];
  } rows[] = {
      {"failed live upload", "(0, 'a', 1, null, 'a', '', 0, 10, 16, 0, 1, 1, 'A', 100, 'ha', null, 4)",
       {"NULL|0|1", "NULL|4|1", "NULL|4|1"}},
      {"failed deleted upload", "(0, 'b', 1, 2, 'b', '', 0, 10, 16, 0, 1, 1, 'B', 100, 'hb', null, 4)",
       {"2|4|1", "2|4|1", "2|4|1"}},
      {"over the size limit", "(0, 'c', 1, null, 'c', '', 0, 10, 16, 0, 1, 1, 'C', 1500000000, 'hc', null, 0)",
       {"NULL|10|1", "NULL|10|1", "NULL|0|1"}},
      {"over the limit but matched",
       "(0, 'd', 1, null, 'd', '', 0, 10, 16, 0, 1, 1, 'D', 1500000000, 'hd', 'srv-d', 1)",
       {"NULL|1|1", "NULL|1|1", "NULL|1|1"}},
      // 3 GiB as a 32-bit writer stored it.
      {"3 GiB stored negative", "(0, 'e', 1, null, 'e', '', 0, 10, 16, 0, 1, 1, 'E', -1073741824, 'he', null, 0)",
       {"NULL|10|1", "NULL|10|1", "NULL|0|1"}},
      {"FLAC over the limit", "(0, 'f', 1, null, 'f', '', 0, 10, 12, 0, 1, 1, 'F', 1500000000, 'hf', null, 0)",
       {"NULL|0|1", "NULL|0|1", "NULL|0|1"}},
      {"FLAC with an all-zero signature",
       "(0, 'g', 1, null, 'g', '', 0, 10, 12, 0, 1, 1, 'G', 100, 'AAAAAAAAAAAAAAAAAAAAAA', null, 0)",
       {"gone", "gone", "NULL|0|1"}},
      {"refused store track", "(0, 'h', 1, null, 'h', '', 0, 10, 16, 0, 1, 1, 'H', 100, 'hh', 'x', 13)",
       {"gone", "gone", "NULL|13|1"}},
      {"refused by label", "(0, 'i', 1, null, 'i', '', 0, 10, 16, 0, 1, 1, 'I', 100, 'hi', 'x', 14)",
       {"gone", "gone", "NULL|14|1"}},
      {"obsolete status", "(0, 'j', 1, null, 'j', '', 0, 10, 16, 0, 1, 1, 'J', 100, 'hj', 'x', 7)",
       {"gone", "gone", "gone"}},
      {"uploaded", "(0, 'k', 1, null, 'k', '', 0, 10, 16, 0, 1, 1, 'K', 100, 'hk', 'srv-k', 2)",
       {"NULL|2|1", "NULL|2|1", "NULL|2|1"}},
  };
  // A MusicLength of 1500000000 is over 1000 MB. Per the rows above, files of versions 38 and 45
  // then get status 10 for FileType-16 rows without a ServerId, version 51 does not, and
  // FileType-12 rows never do.
  _config.SetTrackSizeLimitMb(1000);
  const int versions[] = {38, 45, 51};
  for (int v = 0; v < 3; ++v) {
    SCOPED_TRACE("version " + std::to_string(versions[v]));
    // The open database is closed before its file is unlinked, so MakeFile starts from an empty
    // file.
    _database.reset();
    unlink(DatabaseFile().c_str());
    MakeFile(versions[v]);
    // Earlier builds kept an index on the content hash alone.
    Exec("create index XFILES_MD5HASH_INDEX on XFILES (MD5Hash)");
    // Rows are inserted in array order, so row "a" gets Id 1, the XFileId used for FILESTOUPLOAD
    // below.
    for (const Row& row : rows) Exec(std::string(kXFilesColumns) + row.values);
    if (versions[v] >= 45)
      Exec("insert into FILESALREADYDOWNLOADED values ('dl-1', 'Artist - One'), ('dl-2', 'Artist - Two')");
    // Status 1 here is reset to 0 by Open, as checked below.
    Exec("insert into FILESTOUPLOAD (XFileId, Revision, Status) values (1, 1, 1)");

    // Opening runs every upgrade step from the stored version up to 65.
    Open();
    CheckLayout(true);
    // The upgrade keeps the original signature and creation date, unlike a recreated file.
    EXPECT_EQ(QueryRows("select SchemaVersion, Signature, CreationDate from SCHEMA"), "65|271828|1300000000");
    for (const Row& row : rows) {
      std::string state = QueryRows(
          "select RevisionDeleted, MusicUploadStatus, MusicUploadSelected from XFILES where MusicName = '" +
          std::string(1, static_cast<char>(toupper(row.values[5]))) + "'");
      // No row comes back as an empty string, which stands for "gone".
      EXPECT_EQ(state.empty() ? "gone" : state, row.after[v]) << row.name;
    }
    if (versions[v] >= 45) {
      // Rows moved from the version-45 table gain the default result of 1024.
      EXPECT_EQ(QueryRows("select md5hash, description, result from FILESALREADYDOWNLOADED order by md5hash"),
                "dl-1|Artist - One|1024,dl-2|Artist - Two|1024");
      EXPECT_EQ(QueryInt("select count(*) from FILESALREADYDOWNLOADED_OLD"), 0);
      EXPECT_TRUE(Db().IsAlreadyDownloaded("dl-2"));
    }
    // Only the ServerIds of the status-1 and status-2 rows are recorded here. The 'x' ids of the
    // other rows are not.
    EXPECT_EQ(QueryRows("select ServerId from UPLOADSSEEN order by ServerId"), "srv-d,srv-k");
    // Reopened, the upload handed out before the stop waits again.
    EXPECT_EQ(QueryInt("select Status from FILESTOUPLOAD where XFileId = 1"), 0);
    // Sizes written by 32-bit versions read back unsigned.
    XFile file;
    // Row "e" stored MusicLength -1073741824. Read as unsigned 32 bits that is 4294967296 -
    // 1073741824 = 3221225472.
    ASSERT_TRUE(Db().ReadXFileByMD5("he", file));
    EXPECT_EQ(file.Music().length, 3221225472u);
  }
}

// Files whose stored version has no upgrade step are thrown away and built anew.
TEST_F(FileDatabaseSchemaTest, VersionsWithoutAnUpgradePathAreRecreated) {
  ExpectedErrors expected("FileDatabase::UpgradeSchema(): no step from");
  // 37 is below the oldest step and 66 above the current version 65.
  for (int version : {37, 66}) {
    SCOPED_TRACE(version);
    _database.reset();
    unlink(DatabaseFile().c_str());
    MakeFile(version);
    Exec(std::string(kXFilesColumns) + "(0, 'a', 1, null, 'a', '', 0, 10, 16, 0, 1, 1, 'A', 100, 'ha', null, 0)");
    TraceCapture capture;
    Open();
    // Exactly one trace says the old file must be unlinked.
    EXPECT_EQ(capture.Count("need to be unlinked"), 1u);
    CheckLayout(false);
    EXPECT_EQ(QueryInt("select SchemaVersion from SCHEMA"), 65);
    // A recreated file gets its own signature, not the one MakeFile wrote.
    EXPECT_NE(QueryInt("select Signature from SCHEMA"), 271828);
    // The row inserted before Open is gone with the old file.
    EXPECT_EQ(QueryInt("select count(*) from XFILES"), 0);
  }
}

TEST_F(FileDatabaseSchemaTest, MusicSourceAndAccountDecideWhetherTheFileIsKept) {
  // One open with builtFor and kUsername, then a reopen with openedWith and user. `kept` says
  // whether the marker row survives.
  struct Case {
    // Sharing type set when the file is created.
    int builtFor;
    // Sharing type set for the reopen.
    int openedWith;
    const char* user;  // the account at reopening
    bool kept;
    // In every case this equals openedWith: CONFIGS is rewritten with the second open's values
    // whether or not the rows were kept.
    int storedSourceAfter;
  } cases[] = {
      {4, 0, kUsername, true, 0},   // My Music folder to chosen folders: carried over
      {4, 1, kUsername, false, 1},  // any other change of source: recreated
      {0, 4, kUsername, false, 4},
      {1, 0, kUsername, true, 0},  // a file of no source takes any
      {1, 4, kUsername, true, 4},
      {0, 0, kUsername, true, 0},
      {0, 0, "someone.else@example.com", false, 0},
      {1, 0, "someone.else@example.com", false, 0},
  };
  // The two cases with another account lose the file whatever the source.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.builtFor) + " -> " + std::to_string(c.openedWith) + " " + c.user);
    _database.reset();
    unlink(DatabaseFile().c_str());
    // Restored each time, since the previous case may have left the other account set.
    _config.SetUsername(QelUtf8String(kUsername));
    _config.SetMusicFilesSharing(c.builtFor);
    Open();
    // The marker row survives only if the reopen keeps the file.
    AddTrack(Track("marker"));
    _config.SetMusicFilesSharing(c.openedWith);
    _config.SetUsername(QelUtf8String(c.user));
    Open();
    EXPECT_EQ(QueryInt("select count(*) from XFILES"), c.kept ? 1 : 0);
    EXPECT_EQ(QueryRows("select MusicFileSharingType, UserId from CONFIGS"),
              std::to_string(c.storedSourceAfter) + "|" + TextHash(c.user));
  }
}

TEST_F(FileDatabaseSchemaTest, RowsReadBackAsRecords) {
  Open();
  // A size of 5000000000 needs more than 32 bits, as do start and length below.
  XFile written({"Artist", "", "Album"}, "track.mp3", 100, 200, 5000000000ull, false, true);
  written.fileType = FILETYPE_MP3;
  written.usage = USAGE_ID3_PICTURE;
  written.SetMediaType(MEDIATYPE_MUSIC);
  XMusic& music = written.Music();
  music.parsed = true;
  music.name = "Song";
  // A single quote in a value must survive the insert and read back unchanged.
  music.albumArtist = "O'Brien";
  music.duration = 215000;
  music.trackNumber = 7;
  // 4294967296 + 10 = 4294967306, a value above 32 bits checked both in the column and in the
  // record.
  music.start = 4294967296ull + 10;
  music.length = 4999999000ull;
  music.md5Hash = "hash-of-song";
  music.isPodcast = true;
  music.storeType = 1;
  music.uitsJson = "[{\"owner\":\"o\",\"data\":\"d\"}]";
  {
    // The handle is scoped so that it ends before the fixture's own queries run.
    DatabaseHandle handle(Db().GetDatabase());
    // insertXFile returns the new row's Id, which is above 0 on success.
    ASSERT_GT(Db().insertXFile(handle, written, 0, "/music/track.mp3", 1, true), 0u);
  }
  // pathParts are joined with "|" into DisplayPath, and the empty middle part leaves
  // "Artist||Album". A new row starts with status 0, selected 1 and no ServerId.
  EXPECT_EQ(QueryRows("select DisplayPath, Size, MusicStart, MusicUploadStatus, MusicUploadSelected, ServerId "
                      "from XFILES"),
            "Artist||Album|5000000000|4294967306|0|1|NULL");
  // The insert stamps both dates itself, so the triggers leave the row alone
  // (the status date stays unset as on any new row).
  EXPECT_EQ(QueryRows("select typeof(MusicLastScanned), typeof(RowLastModified), MusicUploadStatusLastModified, "
                      "MusicLastScanned >= datetime('NOW', '-1 minute') from XFILES"),
            "text|text|0|1");

  XFile read;
  // Looks the row up by the hash written above. A false return ends the test here.
  ASSERT_TRUE(Db().ReadXFileByMD5("hash-of-song", read));
  EXPECT_EQ(read.pathParts, (std::vector<std::string>{"Artist", "", "Album"}));
  EXPECT_EQ(read.size, 5000000000ull);
  EXPECT_TRUE(read.deleteAfterUpload);
  EXPECT_EQ(read.fileType, FILETYPE_MP3);
  EXPECT_EQ(read.usage, USAGE_ID3_PICTURE);
  EXPECT_EQ(read.dateCreated, 100u);
  EXPECT_EQ(read.dateModified, 200u);
  const XMusic& back = read.Music();
  EXPECT_TRUE(back.parsed);
  EXPECT_EQ(back.name, "Song");
  EXPECT_EQ(back.albumArtist, "O'Brien");
  EXPECT_EQ(back.duration, 215000u);
  // trackDuration is not set on the written record but reads back equal to duration.
  EXPECT_EQ(back.trackDuration, 215000u);
  EXPECT_EQ(back.trackNumber, 7);
  EXPECT_EQ(back.start, 4294967306ull);
  EXPECT_EQ(back.length, 4999999000ull);
  EXPECT_TRUE(back.isPodcast);
  EXPECT_TRUE(back.uploadSelected);
  EXPECT_EQ(back.storeType, 1u);
  EXPECT_EQ(back.uitsJson, music.uitsJson);
  // channels is not set above, yet the record reads back 2.
  EXPECT_EQ(back.channels, 2);
  // albumKey is the TextHash of the joined display path.
  EXPECT_EQ(back.albumKey, TextHash("Artist||Album"));

  // A display path that starts with the separator reads as if it did not;
  // a row without a title column holds no music metadata.
  Exec("update XFILES set DisplayPath = '|Artist|Album', MusicName = null");
  XFile plain;
  {
    DatabaseHandle handle(Db().GetDatabase());
    // readXFileFromRow reads the current row of an open query, so BeginQuery and NextRow must come
    // before it and EndQuery after.
    ASSERT_TRUE(handle.BeginQuery("select * from XFILES"));
    ASSERT_TRUE(handle.NextRow());
    Db().readXFileFromRow(handle, plain);
    handle.EndQuery();
  }
  // Only the leading separator is dropped. An empty part between separators survives, as in the
  // first read.
  EXPECT_EQ(plain.pathParts, (std::vector<std::string>{"Artist", "Album"}));
  // With MusicName null, the record gets no music media type.
  EXPECT_EQ(plain.GetMediaType(), MEDIATYPE_NONE);
}

// A database object that is never opened answers with defaults and logs an assertion instead of
// touching the disk.
TEST_F(FileDatabaseSchemaTest, OperationsBeforeOpeningFailQuietly) {
  ExpectedErrors expected("Assertion failure <_isInitialized>");
  LocalFileDatabase database(_owner, QelFilePath(DatabaseFolder().c_str()), 32);
  TraceCapture capture;
  XFile file;
  // Each lookup before Open returns false.
  EXPECT_FALSE(database.ReadXFileByMD5("hash", file));
  EXPECT_FALSE(database.IsAlreadyDownloaded("hash"));
  std::vector<std::unique_ptr<UploadInfo>> uploads;
  // The upload list stays empty.
  database.GetMusicToUpload(uploads, 0);
  EXPECT_TRUE(uploads.empty());
  // The revision falls back to 1, the value of a new file.
  EXPECT_EQ(database.GetCurrentRevision(), 1u);
  // The four calls above together log four assertion failures.
  EXPECT_EQ(capture.Count("Assertion failure <_isInitialized>"), 4u);
  struct stat info;
  // None of these calls may create the database file.
  EXPECT_NE(stat(DatabaseFile().c_str(), &info), 0) << "nothing may create the file";
}

}  // namespace
