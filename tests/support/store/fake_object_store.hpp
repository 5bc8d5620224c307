#pragma once

// A fake object store on 127.0.0.1 for the storage clients: it speaks the
// path-style REST forms of S3, OSS, OBS and COS and Qiniu's form upload,
// zone lookup and delete, keeps objects in memory, and checks the signature
// of every request against the one pair of keys it was made with (S3 with
// Signature Version 4; the others by their documented canonical forms). A
// request whose signature does not match is answered 403 and counted.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_peer.hpp"

namespace morvane::test {

class FakeObjectStore {
 public:
  struct Seen {
    std::string method;
    std::string target;
    std::string scheme;  // "s3", "s3-presigned", "oss", "obs", "cos", "qiniu-upload", ...
    bool signature_ok = false;
    std::map<std::string, std::string> headers;  // names in lower case
  };

  FakeObjectStore(std::string access_key, std::string secret_key);

  std::string base() const { return "http://" + peer_.address(); }
  // The object at "bucket/key".
  std::optional<std::string> Object(const std::string& bucket, const std::string& key) const;
  void PutObject(const std::string& bucket, const std::string& key, std::string bytes);
  std::vector<Seen> seen() const;
  int refused() const;
  // The next `n` requests are answered with this status, signature checks aside.
  void FailNext(int status, int n = 1);

 public:
  struct Request;  // one request as the fake read it

 private:
  void Serve(PeerConnection& c);
  int Handle(const Request& r, std::string& body, std::string& content_type, Seen& seen);

  std::string access_;
  std::string secret_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> objects_;
  std::vector<Seen> seen_;
  int refused_ = 0;
  int fail_status_ = 0;
  int fail_count_ = 0;
  FakePeer peer_;
};

}  // namespace morvane::test
