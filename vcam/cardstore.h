// The camera's file store over the card folder: answers the command packets that the PC sends
// through Exchange, and the object methods of the link. Every path from the wire is confined to
// the card folder: "..", ".", backslashes and symbolic links are refused, never followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "vcam/records.h"

namespace vcam {

// An object of the link methods: two words and the location "2:" + card path.
struct CardObject {
  uint16_t word1 = 1, word2 = 2;
  std::string location;
};

// A file of a listing: its card folder ("SYSTEM/", or "/" for the root), name and size.
struct ListedFile {
  std::string folder;
  std::string name;
  uint64_t size = 0;
};

class CardStore {
 public:
  CardStore(std::filesystem::path cardDir, bool inserted);

  // Answers one command packet (request length n, reply capacity). On 0, *reply holds the reply
  // packet, or stays empty when the answer is the command's empty 12-byte reply head (*empty);
  // otherwise a negative link result code.
  int32_t Answer(const uint8_t* request, size_t n, size_t capacity, std::vector<uint8_t>* reply,
                 bool* empty);

  // Host path of a card path ("SYSTEM/" + "UPDATE.CAM"); empty when refused.
  std::filesystem::path Resolve(const std::string& folder, const std::string& name) const;
  // Host path of a link location ("2:SYSTEM/UPDATE.CAM", or without the drive prefix).
  std::filesystem::path ResolveLocation(const std::string& location) const;

  // Object methods; 0 or a link result code.
  int32_t ListObjects(std::vector<CardObject>* out) const;
  // The same for a page of the list from `first`: a first page reads the card afresh, a later one
  // goes on with the list its first page read (while pages keep coming), so that a card changing
  // meanwhile neither repeats nor skips an object. *out stays valid until the next call.
  int32_t ListObjectsFrom(size_t first, const std::vector<CardObject>** out);
  int32_t DeleteObject(const std::string& location);
  int32_t MakeFolder(const std::string& location);
  int32_t MoveInto(const std::string& folder, const std::string& location);
  int32_t ObjectInfo(const std::string& location, RecordWords* words) const;
  int32_t Exists(const std::string& location) const;
  // The bytes of a file named by a link location, at most limit of them (a longer file is
  // refused with kLinkBadArgument).
  int32_t ReadWhole(const std::string& location, size_t limit, std::vector<uint8_t>* bytes) const;
  // A picture the camera took: handed over by the next ListNewObjects.
  void AddNewObject(const std::string& location) { newObjects_.push_back({1, 2, location}); }
  const std::filesystem::path& folder() const { return card_; }
  // Objects created over the link since the last call.
  std::vector<CardObject> TakeNewObjects(size_t limit = SIZE_MAX);
  size_t NewObjectCount() const { return newObjects_.size(); }
  CardCounts Counts() const;
  bool inserted() const { return inserted_; }
  // A card store that pages no listing: command 64 answers with at most 341 entries from the
  // first, whatever entry the request names, and head bytes 5 to 7 hold `head` (3 bytes).
  void SetUnpaged(bool unpaged, uint32_t head) {
    unpaged_ = unpaged;
    head_ = head & 0xFFFFFF;
  }
  bool unpaged() const { return unpaged_; }

 private:
  int32_t ListFiles(const uint8_t* args, size_t n, size_t capacity, std::vector<uint8_t>* reply);
  int32_t ReadFile(const uint8_t* args, size_t n, size_t capacity, std::vector<uint8_t>* reply);
  int32_t WriteFile(const uint8_t* args, size_t n, size_t total);
  int32_t FileProperties(const uint8_t* args, size_t n, size_t capacity,
                         std::vector<uint8_t>* reply);
  int32_t ListFolders(size_t capacity, std::vector<uint8_t>* reply);
  int32_t RemoveFolder(const uint8_t* args, size_t n);

  std::filesystem::path card_;
  bool inserted_;
  std::vector<CardObject> newObjects_;
  std::set<std::string> updated_;  // card paths written over the link ('uptd' 1)
  bool unpaged_ = false;
  uint32_t head_ = 0;

  // The last list read from the card, kept for the pages that go on from it.
  struct Snapshot {
    std::string key;  // which list: the card's objects, or a folder's files
    std::vector<CardObject> objects;
    std::vector<ListedFile> files;
    std::chrono::steady_clock::time_point used{};
    bool Fresh(const std::string& k) const;
  };
  Snapshot snapshot_;
};

}  // namespace vcam
