#pragma once

// The object stores that attachments and documents are copied to after they
// are stored locally: Qiniu, Aliyun OSS, Huawei OBS, Tencent COS and Amazon
// S3. Each store has one small client of our own (its request signing over
// OpenSSL, HTTP through utils::HttpClient), made anew for every call from one
// storage row; nothing is kept between calls.
//
// A row's endpoint that begins with "http://" is taken as the store's own
// address, and objects are then addressed by path (address/bucket/key); this
// is how a private installation of a compatible store, or a test's fake store,
// is reached. Every other endpoint is reached over https. For Amazon such a row signs for
// the region "us-east-1"; for Qiniu the address serves uploads and deletes.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "records/system.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// What a put gives back: the object key and its URL (both empty on failure).
struct StoredObject {
  std::string key;
  std::string url;
};

// The lifetime of the signed URLs of Qiniu, Aliyun, Huawei and Tencent (14 days).
inline constexpr std::int64_t kSignedUrlSeconds = 1209600;
// The lifetime of an Amazon presigned URL (the presigner's default, 15 minutes).
inline constexpr std::int64_t kPresignSeconds = 900;

// True for the five object-store types ("qiniu", "aliyun", "huawei_cloud",
// "tencent_cloud", "amazon").
bool IsObjectStoreType(std::string_view type);

Error PutObjectByQiniu(const std::string& local_path, const std::string& key, const model::MainOss& row,
                       StoredObject& out);
Error DeleteObjectByQiniu(const std::string& key, const model::MainOss& row);
// An upload token for the row's bucket, valid for `lifetime` seconds from now.
std::string QiniuUploadToken(const model::MainOss& row, std::int64_t lifetime);
// "" without a domain; the public URL for a public bucket; else the private
// download URL, valid for kSignedUrlSeconds.
std::string getUrlByQiniu(const std::string& key, const model::MainOss& row);

Error PutObjectByAliyun(const std::string& local_path, const std::string& key, const model::MainOss& row,
                        StoredObject& out);
Error DeleteObjectByAliyun(const std::string& key, const model::MainOss& row);

Error PutObjectByHuawei(const std::string& local_path, const std::string& key, const model::MainOss& row,
                        StoredObject& out);
Error DeleteObjectByHuawei(const std::string& key, const model::MainOss& row);

Error PutObjectByTencentCloud(const std::string& local_path, const std::string& key, const model::MainOss& row,
                              StoredObject& out);
Error DeleteObjectByTencentCloud(const std::string& key, const model::MainOss& row);

Error PutObjectByAmazon(const std::string& local_path, const std::string& key, const model::MainOss& row,
                        StoredObject& out);
Error DeleteObjectByAmazon(const std::string& key, const model::MainOss& row);

// Where an object's bytes go as they are read: each piece in order; a false
// return stops the read (which then fails).
using ObjectSink = std::function<bool(std::string_view piece)>;

Error ReadObjectByQiniu(const std::string& key, const model::MainOss& row, const ObjectSink& sink);
Error ReadObjectByAliyun(const std::string& key, const model::MainOss& row, const ObjectSink& sink);
Error ReadObjectByHuawei(const std::string& key, const model::MainOss& row, const ObjectSink& sink);
Error ReadObjectByTencentCloud(const std::string& key, const model::MainOss& row, const ObjectSink& sink);
Error ReadObjectByAmazon(const std::string& key, const model::MainOss& row, const ObjectSink& sink);

// The put or delete of the row's store; a row that is no object store is refused.
Error PutObject(const std::string& local_path, const std::string& key, const model::MainOss& row,
                StoredObject& out);
Error DeleteObject(const std::string& key, const model::MainOss& row);
// Reads the object from the row's store into the sink as it arrives, never
// whole in memory.
Error ReadObject(const std::string& key, const model::MainOss& row, const ObjectSink& sink);

// The address of Qiniu's zone lookup, asked when the row names no known zone
// ("https://uc.qbox.me" unless replaced; tests point it at a fake).
void SetQiniuQueryHost(std::string host);

}  // namespace morvane::service
