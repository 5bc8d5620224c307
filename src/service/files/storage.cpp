/*
 * Routes each object operation to the client of one store by comparing the storage row's Type with
 * five fixed names. The arguments pass through unchanged and the client's own Error comes back,
 * with no retry or second store tried here. The same names stand in the type test and in the put,
 * delete and read chains, so a new store must be added in all four places.
 */
#include "service/files/storage.hpp"

namespace morvane::service {

// The match is exact and case-sensitive, so "Qiniu" or an empty type gives false.
bool IsObjectStoreType(std::string_view type) {
  return type == "qiniu" || type == "aliyun" || type == "huawei_cloud" || type == "tencent_cloud" || type == "amazon";
}

Error PutObject(const std::string& local_path, const std::string& key, const model::MainOss& row,
                StoredObject& out) {
  // Cleared before the dispatch, so that a refused type leaves no key or URL of an earlier put in
  // a reused `out`.
  out = {};
  if (row.Type == "qiniu") return PutObjectByQiniu(local_path, key, row, out);
  if (row.Type == "aliyun") return PutObjectByAliyun(local_path, key, row, out);
  if (row.Type == "huawei_cloud") return PutObjectByHuawei(local_path, key, row, out);
  if (row.Type == "tencent_cloud") return PutObjectByTencentCloud(local_path, key, row, out);
  if (row.Type == "amazon") return PutObjectByAmazon(local_path, key, row, out);
  return Error("no object store: " + row.Type);
}

Error DeleteObject(const std::string& key, const model::MainOss& row) {
  if (row.Type == "qiniu") return DeleteObjectByQiniu(key, row);
  if (row.Type == "aliyun") return DeleteObjectByAliyun(key, row);
  if (row.Type == "huawei_cloud") return DeleteObjectByHuawei(key, row);
  if (row.Type == "tencent_cloud") return DeleteObjectByTencentCloud(key, row);
  if (row.Type == "amazon") return DeleteObjectByAmazon(key, row);
  return Error("no object store: " + row.Type);
}

Error ReadObject(const std::string& key, const model::MainOss& row, const ObjectSink& sink) {
  if (row.Type == "qiniu") return ReadObjectByQiniu(key, row, sink);
  if (row.Type == "aliyun") return ReadObjectByAliyun(key, row, sink);
  if (row.Type == "huawei_cloud") return ReadObjectByHuawei(key, row, sink);
  if (row.Type == "tencent_cloud") return ReadObjectByTencentCloud(key, row, sink);
  if (row.Type == "amazon") return ReadObjectByAmazon(key, row, sink);
  return Error("no object store: " + row.Type);
}

}  // namespace morvane::service
