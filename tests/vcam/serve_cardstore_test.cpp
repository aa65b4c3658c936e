// The served camera's card store and records: command packets over a card folder, confinement,
// and the words the PC's camera layer reads.
#include <cstring>

#include "common/byteorder.h"
#include "common/camlink.h"
#include "common/fourcc.h"
#include "helpers.h"
#include "vcam/cardstore.h"
#include "vcam/records.h"
#include "vcam/serve.h"

namespace {
namespace cl = qv::camlink;
namespace fs = std::filesystem;
using vcamtest::Snapshot;
using qvtest::ScratchDir;
using vcamtest::WriteFile;

// Builds a command packet. Its 12-byte head holds, in bytes 0 to 3, the big-endian length of
// everything after those bytes; byte 4 is set to 1 and bytes 8 and 9 hold the command; the
// arguments follow. The length is written last because it depends on the appended arguments:
// Packet(81, {}) is 12 bytes with a length word of 8.
std::vector<uint8_t> Packet(uint16_t command, std::vector<uint8_t> args) {
  std::vector<uint8_t> p(12, 0);
  p[4] = 1;
  qv::PutBE16(&p[8], command);
  p.insert(p.end(), args.begin(), args.end());
  qv::PutBE32(p.data(), uint32_t(p.size() - 4));
  return p;
}

// Builds the 52-byte name record: a big-endian drive word of 2, the path in bytes 4 to 35 and the
// name in bytes 36 to 51. The copies are not bounded. A path of exactly 32 bytes or a name of
// exactly 16 leaves no ending zero, which the refusal tests rely on.
std::vector<uint8_t> Name(const std::string& path, const std::string& name) {
  std::vector<uint8_t> r(52, 0);
  r[3] = 2;
  std::memcpy(&r[4], path.data(), path.size());
  std::memcpy(&r[36], name.data(), name.size());
  return r;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<uint8_t> Word(uint32_t v) {
  std::vector<uint8_t> b(4);
  qv::PutBE32(b.data(), v);
  return b;
}

// rc is the store's result code; empty is the flag the store sets, seen true after a write and
// after the setup command.
struct Answer {
  int32_t rc;
  std::vector<uint8_t> reply;
  bool empty;
};

// The default capacity of 20480 bytes holds 341 listing entries: 16 + 341 × 60 = 20476, while 342
// entries would need 20536.
Answer Ask(vcam::CardStore& store, const std::vector<uint8_t>& packet, size_t capacity = 20480) {
  Answer a{};
  a.rc = store.Answer(packet.data(), packet.size(), capacity, &a.reply, &a.empty);
  return a;
}

TEST(ServeCardStore, ListingsAndProperties) {
  ScratchDir dir;
  WriteFile(dir / "card/SYSTEM/UPDATE.CAM", "cam");
  WriteFile(dir / "card/DCIM/100QV410/PIC00001.JPG", std::string(1000, 'j'));
  WriteFile(dir / "card/A_FILE_NAME_TOO_LONG.JPG", "skipped: does not fit 15 characters");
  vcam::CardStore store(dir / "card", true);

  // A listing from entry 1 at the root takes in every folder's files. It finds two here, since the
  // 24-character name does not fit the 15-character field. Entries are 60 bytes from byte 16, so
  // the second starts at 76; each has its path at +4, its name at +36 and its size at +52.
  Answer root = Ask(store, Packet(64, Cat({Word(1), Name("/", "")})));
  ASSERT_EQ(root.rc, 0);
  ASSERT_EQ(qv::GetBE32(&root.reply[12]), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&root.reply[16 + 4]), "DCIM/100QV410/");
  EXPECT_STREQ(reinterpret_cast<const char*>(&root.reply[16 + 36]), "PIC00001.JPG");
  EXPECT_EQ(qv::GetBE32(&root.reply[16 + 52]), 1000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&root.reply[76 + 4]), "SYSTEM/");

  // A folder listing holds only that folder's files, not its subfolders' (a name looked up in
  // it would find another folder's file); a small reply capacity holds fewer.
  WriteFile(dir / "card/SYSTEM/OLD/UPDATE.CAM", "older");
  WriteFile(dir / "card/SYSTEM/OLD/ONLY.BIN", "only in OLD");
  Answer system = Ask(store, Packet(64, Cat({Word(1), Name("SYSTEM/", "")})));
  // UPDATE.CAM is the only file SYSTEM itself holds; its size word 3 is the length of "cam".
  ASSERT_EQ(qv::GetBE32(&system.reply[12]), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&system.reply[16 + 36]), "UPDATE.CAM");
  EXPECT_EQ(qv::GetBE32(&system.reply[16 + 52]), 3u);
  Answer old = Ask(store, Packet(64, Cat({Word(1), Name("SYSTEM/OLD/", "")})));
  EXPECT_EQ(qv::GetBE32(&old.reply[12]), 2u);
  // OLD is removed so that the folder listing below counts only DCIM, DCIM/100QV410 and SYSTEM.
  std::filesystem::remove_all(dir / "card/SYSTEM/OLD");
  // A capacity of 16 + 60 = 76 bytes holds the head and one entry, so the root listing of two
  // files answers with a count of 1.
  EXPECT_EQ(qv::GetBE32(&Ask(store, Packet(64, Cat({Word(1), Name("/", "")})), 16 + 60).reply[12]), 1u);

  // Command 81 takes no arguments and lists folders, each entry with the folder path at +4.
  Answer folders = Ask(store, Packet(81, {}));
  ASSERT_EQ(qv::GetBE32(&folders.reply[12]), 3u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&folders.reply[16 + 4]), "DCIM/");

  // File properties take the name record and one more word. The reply counts three properties,
  // with "date" at byte 16 and "uptd" 80 bytes further on; the uptd value sits 8 bytes after its
  // code.
  Answer props = Ask(store, Packet(72, Cat({Name("SYSTEM/", "UPDATE.CAM"), Word(0)})));
  ASSERT_EQ(props.rc, 0);
  ASSERT_EQ(qv::GetBE32(&props.reply[12]), 3u);
  EXPECT_EQ(qv::GetBE32(&props.reply[16]), qv::FourCC("date"));
  EXPECT_EQ(qv::GetBE32(&props.reply[16 + 80]), qv::FourCC("uptd"));
  EXPECT_EQ(qv::GetBE32(&props.reply[16 + 88]), 0u);  // not written over the link
  // An absent file gets its own code, not the bad-argument code used for names that are refused.
  EXPECT_EQ(Ask(store, Packet(72, Cat({Name("SYSTEM/", "NONE.BIN"), Word(0)}))).rc,
            cl::kLinkNoSuchObject);
}

// A folder of more files than a reply holds is listed by pages: the value in front of the record
// names the first entry wanted (from 1), the head's bytes 5 to 7 the number of all entries. A
// page that goes on from an earlier one sees the card as that one did, so a file written in
// between neither repeats an entry nor skips one; a listing from the start sees it.
TEST(ServeCardStore, LongListingsComeInPages) {
  ScratchDir dir;
  // Each file holds as many bytes as its number, so a size word tells which file an entry is:
  // CIMG0400 is 400 bytes.
  for (int i = 1; i <= 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "CIMG%04d.JPG", i);
    WriteFile(dir / "card/DCIM/100QV410" / name, std::string(size_t(i), 'j'));
  }
  vcam::CardStore store(dir / "card", true);
  // Asks for one listing page of folder, starting at entry first, at the default capacity.
  auto page = [&](const std::string& folder, uint32_t first) {
    Answer a = Ask(store, Packet(64, Cat({Word(first), Name(folder, "")})));
    EXPECT_EQ(a.rc, 0);
    return a.reply;
  };
  // Reads the 24-bit big-endian total of all entries from head bytes 5 to 7.
  auto total = [](const std::vector<uint8_t>& r) { return uint32_t(r[5]) << 16 | uint32_t(r[6]) << 8 | r[7]; };
  // Entry i's name starts at 16 + i × 60 + 36.
  auto name = [](const std::vector<uint8_t>& r, size_t i) {
    return std::string(reinterpret_cast<const char*>(&r[16 + i * 60 + 36]));
  };
  // The root listing reaches the same 400 files as their own folder does, so both run the same
  // checks.
  for (const std::string folder : {"/", "DCIM/100QV410/"}) {
    SCOPED_TRACE(folder);
    const std::vector<uint8_t> one = page(folder, 1);
    // 341 entries fill the 20480 bytes, so the first page ends at CIMG0341, index 340.
    ASSERT_EQ(qv::GetBE32(&one[12]), 341u);
    EXPECT_EQ(total(one), 400u);
    EXPECT_EQ(name(one, 340), "CIMG0341.JPG");
    // This file is written between the two pages; the continuing page must not see it.
    WriteFile(dir / "card/DCIM/100QV410/CIMG0000.JPG", "written between the pages");
    const std::vector<uint8_t> two = page(folder, 342);
    // Entries 342 to 400 are the 59 that are left; the last of them, index 58, is CIMG0400 with
    // its 400 bytes.
    ASSERT_EQ(qv::GetBE32(&two[12]), 59u);
    EXPECT_EQ(total(two), 400u);
    EXPECT_EQ(name(two, 0), "CIMG0342.JPG");
    EXPECT_EQ(qv::GetBE32(&two[16 + 58 * 60 + 52]), 400u);
    // Starting past the 400 entries gives an empty page with result 0, not an error.
    EXPECT_EQ(qv::GetBE32(&page(folder, 401)[12]), 0u);
    // Starting again from 1 lists the card afresh and counts the new file: 401.
    EXPECT_EQ(total(page(folder, 1)), 401u);
    // Removed so that the next folder's pass begins from the same 400 files.
    fs::remove(dir / "card/DCIM/100QV410/CIMG0000.JPG");
  }

  // The store's objects by pages the same way, counted from 0.
  const std::vector<vcam::CardObject>* objects = nullptr;
  // objects points at the store's whole object list, so its size is the count of all objects, not
  // the size of one page.
  ASSERT_EQ(store.ListObjectsFrom(0, &objects), 0);
  ASSERT_EQ(objects->size(), 402u);  // two folders, 400 pictures
  WriteFile(dir / "card/DCIM/100QV410/CIMG0000.JPG", "new");
  // Going on from 240 keeps the list taken at 0, so the new file is not in it; only a fresh start
  // from 0 takes it in.
  ASSERT_EQ(store.ListObjectsFrom(240, &objects), 0);
  EXPECT_EQ(objects->size(), 402u);
  ASSERT_EQ(store.ListObjectsFrom(0, &objects), 0);
  EXPECT_EQ(objects->size(), 403u);
}

// A store that pages nothing answers every listing request with the listing's first entries, at
// most 341 whatever the capacity, and its chosen head.
TEST(ServeCardStore, AnUnpagedStoreAnswersEveryPageWithTheFirst) {
  ScratchDir dir;
  for (int i = 1; i <= 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "CIMG%04d.JPG", i);
    WriteFile(dir / "card/DCIM/100QV410" / name, "j");
  }
  vcam::CardStore store(dir / "card", true);
  // The second argument becomes the head's bytes 5 to 7 in place of the real total.
  store.SetUnpaged(true, 0x123456);
  for (const uint32_t first : {1u, 342u, 1000u}) {
    SCOPED_TRACE(first);
    // A capacity of 40000 bytes would fit 666 entries, yet the answer stops at 341. First values
    // of 342 and 1000 still get the page that begins with CIMG0001.
    const Answer a = Ask(store, Packet(64, Cat({Word(first), Name("/", "")})), 40000);
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(qv::GetBE32(&a.reply[12]), 341u);
    EXPECT_EQ((std::vector<uint8_t>(a.reply.begin() + 5, a.reply.begin() + 8)),
              (std::vector<uint8_t>{0x12, 0x34, 0x56}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a.reply[16 + 36])), "CIMG0001.JPG");
  }
}

TEST(ServeCardStore, WritesReadsAndFolderRemoval) {
  ScratchDir dir;
  fs::create_directories(dir / "card");
  vcam::CardStore store(dir / "card", true);
  // A write packet holds the name record, a zero word, the block's offset, its length, the file's
  // announced total and then the block. NEW/ does not exist yet; the write creates it.
  auto write = [&](uint32_t offset, const std::string& block, uint32_t total) {
    std::vector<uint8_t> data(block.begin(), block.end());
    return Ask(store, Packet(71, Cat({Name("NEW/", "F.BIN"), Word(0), Word(offset),
                                      Word(uint32_t(block.size())), Word(total), data})));
  };
  // The first block writes 3 of the 5 announced bytes, and the answer carries no reply bytes.
  Answer first = write(0, "abc", 5);
  EXPECT_EQ(first.rc, 0);
  EXPECT_TRUE(first.empty);
  // The second block starts where the first ended and completes the 5 bytes.
  EXPECT_EQ(write(3, "de", 5).rc, 0);
  EXPECT_EQ(vcamtest::ReadFile(dir / "card/NEW/F.BIN"), "abcde");
  EXPECT_EQ(write(9, "x", 10).rc, cl::kLinkBadArgument);  // would leave a hole
  // Here 4 + 3 = 7 bytes would end past the total of 5.
  EXPECT_EQ(write(4, "xyz", 5).rc, cl::kLinkBadArgument);  // past the announced total
  // Neither refused block changed a byte.
  EXPECT_EQ(vcamtest::ReadFile(dir / "card/NEW/F.BIN"), "abcde");

  // A read packet holds the name record, a zero word, offset 1, a length of 5120 and a zero word.
  // The capacity of 5144 is the 24-byte fixed part plus 5120.
  Answer read = Ask(store, Packet(66, Cat({Name("NEW/", "F.BIN"), Word(0), Word(1), Word(5120), Word(0)})), 5144);
  ASSERT_EQ(read.rc, 0);
  // Word 20 holds the file's whole size, 5, while the data from byte 24 begins at offset 1, so it
  // carries the last four bytes.
  EXPECT_EQ(qv::GetBE32(&read.reply[20]), 5u);
  EXPECT_EQ(std::string(read.reply.begin() + 24, read.reply.end()), "bcde");

  // A removal packet holds drive 2 right after the 12-byte head, then a 32-byte path field at
  // bytes 16 to 47 that each copy below fills in.
  const auto remove = Packet(82, Cat({Word(2), std::vector<uint8_t>(32, 0)}));
  auto removeNew = remove;
  std::memcpy(&removeNew[16], "NEW/", 4);
  EXPECT_EQ(Ask(store, removeNew).rc, cl::kLinkBadArgument);  // not empty
  auto removeFile = remove;
  std::memcpy(&removeFile[16], "NEW/F.BIN", 9);
  EXPECT_EQ(Ask(store, removeFile).rc, cl::kLinkBadArgument);  // a file is not a folder
  EXPECT_EQ(vcamtest::ReadFile(dir / "card/NEW/F.BIN"), "abcde");
  // The file goes through DeleteObject's "drive:path" location, which leaves the folder empty for
  // the removal that follows.
  EXPECT_EQ(store.DeleteObject("2:NEW/F.BIN"), 0);
  EXPECT_EQ(Ask(store, removeNew).rc, 0);
  EXPECT_FALSE(fs::exists(dir / "card/NEW"));
  EXPECT_EQ(Ask(store, remove).rc, cl::kLinkBadArgument);  // never the card itself
}

TEST(ServeCardStore, PathsStayOnTheCard) {
  ScratchDir dir;
  WriteFile(dir / "outside/SECRET.TXT", "secret");
  WriteFile(dir / "card/SYSTEM/KEEP.BIN", "keep");
  // LINK points at a folder outside the card and FILE.LNK at a file there; both are refused even
  // though they sit inside the card.
  fs::create_directory_symlink(dir / "outside", dir / "card/LINK");
  fs::create_symlink(dir / "outside/SECRET.TXT", dir / "card/SYSTEM/FILE.LNK");
  vcam::CardStore store(dir / "card", true);
  // The snapshot covers the outside folder too, so any file created, changed or removed on either
  // side would show.
  const auto before = Snapshot(dir.path());
  // Each case leaves the card or uses a path form the card does not take: a parent step, a
  // followed link, backslashes or a dot step.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"../outside/", "SECRET.TXT"}, {"SYSTEM/../../outside/", "SECRET.TXT"}, {"LINK/", "SECRET.TXT"},
      {"SYSTEM/", "FILE.LNK"},       {"SYSTEM\\..\\", "X"},                    {"./", "X"}};
  for (const auto& [path, name] : refused) {
    SCOPED_TRACE(path + name);
    const auto data = std::vector<uint8_t>{'!'};
    EXPECT_EQ(Ask(store, Packet(71, Cat({Name(path, name), Word(0), Word(0), Word(1), Word(1), data}))).rc,
              cl::kLinkBadArgument);
    EXPECT_EQ(Ask(store, Packet(66, Cat({Name(path, name), Word(0), Word(0), Word(5120), Word(0)}))).rc,
              cl::kLinkBadArgument);
    EXPECT_EQ(store.DeleteObject("2:" + path + name), cl::kLinkBadArgument);
  }
  // Creating a folder through LINK, or moving into it, is refused as well.
  EXPECT_EQ(store.MakeFolder("2:LINK/SUB/"), cl::kLinkBadArgument);
  EXPECT_EQ(store.MoveInto("2:LINK", "2:SYSTEM/KEEP.BIN"), cl::kLinkBadArgument);
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// Names the card's listings could never show are refused: another drive than the card's,
// control characters, and texts that fill their field without an ending zero byte.
TEST(ServeCardStore, OnlyNamesTheListingsCanShowAreTaken) {
  ScratchDir dir;
  WriteFile(dir / "card/SYSTEM/KEEP.BIN", "keep");
  vcam::CardStore store(dir / "card", true);
  const auto before = Snapshot(dir.path());
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
  };
  // Overwrites only the record's drive word, keeping an otherwise valid path and name.
  auto onDrive = [](uint32_t drive) {
    auto r = Name("SYSTEM/", "NEW.BIN");
    qv::PutBE32(r.data(), drive);
    return r;
  };
  // The last two cases fill the 16-byte name and the 32-byte path exactly, so no zero byte ends
  // them.
  const Case cases[] = {
      {"drive 0", onDrive(0)},
      {"drive 3", onDrive(3)},
      {"control character in the name", Name("SYSTEM/", "NEW\x01.BIN")},
      {"line feed in the path", Name("SYS\nTEM/", "NEW.BIN")},
      {"delete character", Name("SYSTEM/", "NEW\x7f.BIN")},
      {"name without its ending zero", Name("SYSTEM/", "ABCDEFGHIJKL.BIN")},
      {"path without its ending zero", Name("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234/", "NEW.BIN")},
  };
  const std::vector<uint8_t> data{'!'};
  // Every command that takes a name record is tried: write, read, properties and listing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Ask(store, Packet(71, Cat({c.record, Word(0), Word(0), Word(1), Word(1), data}))).rc,
              cl::kLinkBadArgument);
    EXPECT_EQ(Ask(store, Packet(66, Cat({c.record, Word(0), Word(0), Word(5120), Word(0)}))).rc,
              cl::kLinkBadArgument);
    EXPECT_EQ(Ask(store, Packet(72, Cat({c.record, Word(0)}))).rc, cl::kLinkBadArgument);
    EXPECT_EQ(Ask(store, Packet(64, Cat({Word(1), c.record}))).rc, cl::kLinkBadArgument);
  }
  // Folder removal: the drive word and the 32-byte text.
  auto removal = [](uint32_t drive, const std::string& text) {
    std::vector<uint8_t> field(32, 0);
    // The copy stops at 32 bytes; "EMPTY/" plus 26 X is exactly 32, which leaves no ending zero.
    std::memcpy(field.data(), text.data(), std::min<size_t>(text.size(), 32));
    return Packet(82, Cat({Word(drive), field}));
  };
  fs::create_directories(dir / "card/EMPTY");
  EXPECT_EQ(Ask(store, removal(3, "EMPTY/")).rc, cl::kLinkBadArgument);
  EXPECT_EQ(Ask(store, removal(2, "EMPTY/" + std::string(26, 'X'))).rc, cl::kLinkBadArgument);
  // Neither refused removal touched EMPTY.
  EXPECT_TRUE(fs::exists(dir / "card/EMPTY"));
  // EMPTY was made after the snapshot, so it is removed here for the final comparison to hold.
  fs::remove(dir / "card/EMPTY");
  // Object locations: another drive, control characters.
  for (const char* location : {"3:SYSTEM/KEEP.BIN", "C:SYSTEM/KEEP.BIN", "2:SYSTEM/K\tEP.BIN"}) {
    SCOPED_TRACE(location);
    EXPECT_EQ(store.DeleteObject(location), cl::kLinkBadArgument);
    EXPECT_EQ(store.Exists(location), cl::kLinkBadArgument);
  }
  EXPECT_EQ(store.MakeFolder("3:NEW/"), cl::kLinkBadArgument);
  EXPECT_EQ(store.MakeFolder("2:NE\x1bW/"), cl::kLinkBadArgument);
  EXPECT_EQ(store.MoveInto("3:NEW", "2:SYSTEM/KEEP.BIN"), cl::kLinkBadArgument);
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// An ObjectSpec whose location fills its 64 bytes is refused, not cut to a shorter name.
TEST(ServeCardStore, ASpecWithoutItsEndingZeroIsRefused) {
  ScratchDir dir;
  // A qv410 camera folder is made through the vcam command line, and its profile and properties
  // are loaded into a service over its card.
  ASSERT_EQ(vcamtest::Vcam({"create", (dir / "cam").string(), "--model", "qv410"}).code, 0);
  vcam::Profile profile;
  vcam::Properties props;
  std::string error;
  ASSERT_TRUE(vcam::Load(dir / "cam", &profile, &error)) << error;
  ASSERT_TRUE(props.Load(dir / "cam", profile, &error)) << error;
  vcam::CameraService service(profile, props, dir / "cam/card");
  const auto before = Snapshot(dir / "cam/card");
  cl::Frame request;
  // The prepare-folder request carries two 0xFFFF words and then the location.
  request.method = cl::kMethodPrepareFolder;
  cl::Writer w(&request.payload);
  w.U16(0xFFFF);
  w.U16(0xFFFF);
  // "2:" and 62 letters make 64 bytes, which fill the location field with no ending zero.
  const std::string location = "2:" + std::string(62, 'A');
  w.Bytes(location.data(), location.size());
  uint8_t flags = 0;
  std::vector<uint8_t> reply;
  service.Answer(request, &flags, &reply);
  EXPECT_TRUE(flags & cl::kFlagError);
  // A refusal answers with the error flag and only the 4-byte big-endian code.
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(int32_t(qv::GetBE32(reply.data())), cl::kLinkBadArgument);
  EXPECT_EQ(Snapshot(dir / "cam/card"), before);
}

TEST(ServeCardStore, NoCardAndUnknownCommands) {
  ScratchDir dir;
  fs::create_directories(dir / "card");
  // The false second argument makes a store with no card inserted.
  vcam::CardStore noCard(dir / "card", false);
  EXPECT_EQ(Ask(noCard, Packet(64, Cat({Word(1), Name("/", "")}))).rc, cl::kLinkNoCard);
  // Command 145 with two words succeeds with no reply bytes even without a card.
  Answer setup = Ask(noCard, Packet(145, Cat({Word(10), Word(5)})));
  EXPECT_EQ(setup.rc, 0);
  EXPECT_TRUE(setup.empty);
  // An unknown command is refused rather than answered as a bad argument.
  EXPECT_EQ(Ask(noCard, Packet(99, {})).rc, cl::kLinkRefused);
  auto badLength = Packet(81, {});
  // The length word's low byte becomes 40 while only 8 bytes follow it, so the packet is refused.
  badLength[3] = 40;
  EXPECT_EQ(Ask(noCard, badLength).rc, cl::kLinkRefused);
}

// A capacity too small for the fixed part of a command's reply (its head and count, or the data
// offset of a read) is refused; the reply never runs past what the caller offered.
TEST(ServeCardStore, ACapacityBelowTheRepliesFixedPartIsRefused) {
  ScratchDir dir;
  WriteFile(dir / "card/SYSTEM/UPDATE.CAM", "cam");
  vcam::CardStore store(dir / "card", true);
  // Asks for 512 bytes from offset 0.
  const std::vector<uint8_t> read = Cat({Name("SYSTEM/", "UPDATE.CAM"), Word(0), Word(0), Word(512), Word(0)});
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    size_t smallest;  // the fixed part of the reply
  } cases[] = {
      {"list files", Packet(64, Cat({Word(1), Name("/", "")})), 16},
      {"read file", Packet(66, read), 24},
      {"file properties", Packet(72, Cat({Name("SYSTEM/", "UPDATE.CAM"), Word(0)})), 16},
      {"list folders", Packet(81, {}), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capacities of 0, 12 and one byte below the fixed part are each refused.
    for (size_t capacity : {size_t(0), size_t(12), c.smallest - 1})
      EXPECT_EQ(Ask(store, c.packet, capacity).rc, cl::kLinkBadArgument) << capacity;
    // At exactly the fixed part the command succeeds, and the reply stays within that size, so a
    // listing or a read then carries no entries or data.
    const Answer fits = Ask(store, c.packet, c.smallest);
    EXPECT_EQ(fits.rc, 0);
    EXPECT_LE(fits.reply.size(), c.smallest);
  }
}

// The camera layer's reading of identity word 52.
uint32_t DecodeFirmware(uint32_t v) {
  // Bits 24 to 27 choose which layout the word is read in.
  const uint32_t n = (v >> 24) & 0xF;
  // For 0, 10 or 11, only bits 4 to 7 and 0 to 3 count: v = 0x0A000013 gives 0x103.
  if (n == 0 || n == 10 || n == 11) return ((v >> 4) & 0xF) << 8 | (v & 0xF);
  // Otherwise the nibbles at bits 28, 24, 16 and 8 each become one byte: v = 0x01050200 gives
  // 0x00010502.
  return ((v >> 28) & 0xF) << 24 | ((v >> 24) & 0xF) << 16 | ((v >> 16) & 0xF) << 8 | ((v >> 8) & 0xF);
}

TEST(ServeRecords, IdentityAndStatusWords) {
  struct Case {
    uint32_t version, decoded;
  };
  for (const Case& c : {Case{0x01000500, 0x00010005}, Case{0x02030400, 0x00020304},
                        Case{0x0F0F0F00, 0x000F0F0F}, Case{0x00010200, 0x00000102},
                        Case{0x0A010300, 0x00000103}}) {
    vcam::Profile p;
    p.firmware = c.version;
    // Each firmware value is placed in identity word 52 and read back the way the camera layer
    // reads it.
    EXPECT_EQ(DecodeFirmware(vcam::IdentityRecord(p)[52]), c.decoded) << std::hex << c.version;
  }
  vcam::Profile p;
  p.cardInserted = false;
  p.battery = 0;
  // With no card, battery 0 and no external power, both the top bit of word 16 and word 1 are
  // clear.
  auto status = vcam::StatusRecord(p, {}, 0);
  EXPECT_EQ(status[16] & 0x80000000u, 0u);
  EXPECT_EQ(status[1], 0u);
  p.cardInserted = true;
  p.externalPower = true;
  // With a card and external power, word 16's top bit is set and word 1 reads 255 although the
  // battery is 0. Words 13 and 15 carry the 3 and the 2 passed in.
  status = vcam::StatusRecord(p, {3, 1024}, 2);
  EXPECT_NE(status[16] & 0x80000000u, 0u);
  EXPECT_EQ(status[1], 255u);
  EXPECT_EQ(status[3], 1u);
  EXPECT_EQ(status[13], 3u);
  EXPECT_EQ(status[15], 2u);
}

TEST(ServeRecords, PropertiesFromTheProfile) {
  ScratchDir dir;
  ASSERT_EQ(vcamtest::Vcam({"create", (dir / "cam").string(), "--model", "qv460"}).code, 0);
  // Appended after the created profile: a camera name, and a [properties] table that sets bttc and
  // flty.
  std::ofstream(dir / "cam/profile.toml", std::ios::app)
      << "camera_name = \"Studio\"\n[properties]\nbttc = 90\nflty = \"FPX \"\n";
  vcam::Profile profile;
  std::string error;
  ASSERT_TRUE(vcam::Load(dir / "cam", &profile, &error)) << error;
  vcam::Properties props;
  ASSERT_TRUE(props.Load(dir / "cam", profile, &error)) << error;
  vcam::PropertyValue v;
  ASSERT_TRUE(props.Get(qv::FourCC("camf"), &v));
  // camf comes from the model and cmne from camera_name.
  EXPECT_EQ(v.text, "QV460");
  ASSERT_TRUE(props.Get(qv::FourCC("cmne"), &v));
  EXPECT_EQ(v.text, "Studio");
  ASSERT_TRUE(props.Get(qv::FourCC("bttc"), &v));
  EXPECT_EQ(v.number, 90);
  EXPECT_TRUE(props.Get(qv::FourCC("fmtd"), &v));
  EXPECT_FALSE(props.Get(qv::FourCC("mcro"), &v));

  // bttc takes {1, 120, {}}, while {8, 0, "text"} is refused as a bad argument and camf is refused
  // outright.
  EXPECT_EQ(props.Set(qv::FourCC("bttc"), {1, 120, {}}), 0);
  EXPECT_EQ(props.Set(qv::FourCC("bttc"), {8, 0, "text"}), cl::kLinkBadArgument);
  EXPECT_EQ(props.Set(qv::FourCC("camf"), {8, 0, "QV410"}), cl::kLinkRefused);
  // An enumeration of four-character values may be written as its text.
  ASSERT_TRUE(props.Get(qv::FourCC("flty"), &v));
  EXPECT_EQ(v.number, int32_t(qv::FourCC("FPX ")));
  // A reset goes back to the factory value, not to the profile's.
  EXPECT_EQ(props.Reset(qv::FourCC("bttc")), 0);
  props.Get(qv::FourCC("bttc"), &v);
  // 60 is the factory value, not the 90 the profile set.
  EXPECT_EQ(v.number, 60);

  // Both lines land in the [properties] table opened above: a key longer than four characters, and
  // a nested table. Load refuses the profile with them in it.
  std::ofstream(dir / "cam/profile.toml", std::ios::app) << "toolong = 1\n";
  std::ofstream(dir / "cam/profile.toml", std::ios::app) << "[properties.x]\n";
  EXPECT_FALSE(props.Load(dir / "cam", profile, &error));
}

// Values that do not fit their field are refused, not cut short, with the profile's one line.
TEST(ServeRecords, PropertiesOutOfRangeAreRefused) {
  // Integers from -2147483648 up to 4294967295 are taken, so both signed and unsigned 32-bit
  // values fit; one past either end is refused.
  struct Case {
    const char* text;  // appended to the profile
    const char* says;  // empty: accepted
  } cases[] = {
      {"[properties]\nbttc = 99999999999\n", "property 'bttc' must be a 32-bit integer"},
      {"[properties]\nbttc = -2147483649\n", "property 'bttc' must be a 32-bit integer"},
      {"[properties]\nflty = \"a\\u0000b\"\n", "property 'flty' must be a 32-bit integer or a text"},
      {"camera_name = \"Stu\\u0000dio\"\n", "field 'camera_name' must be a text of at most 63 bytes"},
      {"[properties]\nbttc = 4294967295\n", ""},
      {"[properties]\nbttc = -2147483648\n", ""},
  };
  // Each case gets a fresh camera folder, because text appended for earlier cases would otherwise
  // pile up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchDir dir;
    ASSERT_EQ(vcamtest::Vcam({"create", (dir / "cam").string(), "--model", "qv460"}).code, 0);
    std::ofstream(dir / "cam/profile.toml", std::ios::app) << c.text;
    vcam::Profile profile;
    std::string error;
    ASSERT_TRUE(vcam::Load(dir / "cam", &profile, &error)) << error;
    vcam::Properties props;
    const bool loaded = props.Load(dir / "cam", profile, &error);
    EXPECT_EQ(loaded, *c.says == 0) << error;
    if (!loaded) {
      // rfind at position 0 checks that the message begins with the profile's path followed by ":
      // ".
      EXPECT_EQ(error.rfind((dir / "cam/profile.toml").string() + ": ", 0), 0u) << error;
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      // The whole message stays on one line.
      EXPECT_EQ(error.find('\n'), std::string::npos);
    }
  }
}

}  // namespace
