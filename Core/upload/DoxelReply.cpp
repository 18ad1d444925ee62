/*
 * Turns a service reply into a DoxelReply with jsoncpp. Every member is read through Reader, so a
 * member of the wrong type ends in a message rather than an exception. A refusal under
 * "errorMessage" is read on its own branch and returned early. Otherwise the session state, the
 * single file transfer and the completion info are read from "sessionStatus". Members that are
 * missing keep the defaults set when the reply is reset.
 */
#include "Core/upload/DoxelReply.h"

#include <json/json.h>

#include <cstring>
#include <exception>
#include <memory>

namespace {

// The key under which both refusals and session status nest their additional info.
const char kInfoKey[] = "uploader_service.KorvaneDoxelAdditionalInfo";

// Walks a document by member names, noting the first member of the wrong
// type instead of letting the library throw on it.
class Reader {
 public:
  // Only the first wrong member's message is written to `error`; later ones leave it as it is.
  explicit Reader(std::string* error) : _error(error) {}

  bool ok() const { return _ok; }

  // The member `name` of `object` when it is an object; null when missing
  // (or a JSON null).
  const Json::Value* Object(const Json::Value* object, const char* name) {
    const Json::Value* member = Find(object, name);
    if (member != nullptr && !member->isObject()) return Wrong(name, "an object");
    return member;
  }
  const Json::Value* Array(const Json::Value* object, const char* name) {
    const Json::Value* member = Find(object, name);
    if (member != nullptr && !member->isArray()) return Wrong(name, "an array");
    return member;
  }
  std::string Text(const Json::Value* object, const char* name) {
    const Json::Value* member = Find(object, name);
    if (member == nullptr) return std::string();
    if (!member->isString()) {
      Wrong(name, "text");
      return std::string();
    }
    return member->asString();
  }
  int64_t Integer(const Json::Value* object, const char* name) {
    const Json::Value* member = Find(object, name);
    if (member == nullptr) return 0;
    // The member must be a JSON integer within int64; quoted digits such as "5" count as the wrong
    // type.
    if (!member->isInt64()) {
      Wrong(name, "an integer");
      return 0;
    }
    return member->asInt64();
  }
  // object.<kInfoKey>.completionInfo.customerSpecificInfo
  const Json::Value* CustomerInfo(const Json::Value* additional) {
    return Object(Object(Object(additional, kInfoKey), "completionInfo"), "customerSpecificInfo");
  }

 private:
  // A null `object` returns null, so chained calls such as Object(Object(a, "x"), "y") need no
  // checks. After a wrong type has been seen every lookup returns null, so the rest of the read
  // yields empty text and 0. find is only reached for values already known to be objects.
  const Json::Value* Find(const Json::Value* object, const char* name) {
    if (object == nullptr || !_ok) return nullptr;
    const Json::Value* member = object->find(name, name + strlen(name));
    return member == nullptr || member->isNull() ? nullptr : member;
  }
  const Json::Value* Wrong(const char* name, const char* type) {
    if (_ok) *_error = std::string("\"") + name + "\" is not " + type;
    _ok = false;
    return nullptr;
  }

  std::string* _error;
  bool _ok = true;
};

}  // namespace

bool DoxelReply::Parse(const std::string& body, DoxelReply* reply, std::string* error) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  std::unique_ptr<Json::CharReader> parser(builder.newCharReader());
  Json::Value document;
  std::string problem;
  bool parsed = false;
  // Any std::exception from the parser becomes the returned message instead of escaping.
  try {
    parsed = parser->parse(body.data(), body.data() + body.size(), &document, &problem);
  } catch (const std::exception& failure) {
    problem = failure.what();
  }
  if (!parsed) {
    *error = problem;
    return false;
  }
  if (!document.isObject()) {
    *error = "the reply is not an object";
    return false;
  }
  Reader read(error);
  *reply = DoxelReply();
  if (const Json::Value* refusal = read.Object(&document, "errorMessage")) {
    reply->hasError = true;
    reply->reason = read.Text(refusal, "reason");
    reply->uploadId = read.Text(refusal, "upload_id");
    // This info object holds both the response code and the rejection text, so it is looked up
    // once.
    const Json::Value* info = read.Object(read.Object(refusal, "additionalInfo"), kInfoKey);
    reply->responseCode =
        read.Integer(read.Object(read.Object(info, "completionInfo"), "customerSpecificInfo"), "ResponseCode");
    reply->reasonText = read.Text(read.Object(info, "requestRejectedInfo"), "reasonDescription");
    return read.ok();
  }
  const Json::Value* session = read.Object(&document, "sessionStatus");
  reply->state = read.Text(session, "state");
  const Json::Value* transfers = read.Array(session, "externalFieldTransfers");
  reply->transferCount = transfers != nullptr ? transfers->size() : 0;
  // The caller treats any count other than 1 as a failure, so the per-transfer fields are read
  // only then.
  if (reply->transferCount == 1) {
    const Json::Value& transfer = (*transfers)[0];
    // Checked here because `transfer` does not come from Object(), and find must only see objects.
    if (!transfer.isObject()) {
      *error = "the field transfer is not an object";
      return false;
    }
    reply->status = read.Text(&transfer, "status");
    reply->bytesTransferred = read.Integer(&transfer, "bytesTransferred");
    reply->bytesTotal = read.Integer(&transfer, "bytesTotal");
    reply->putUrl = read.Text(read.Object(&transfer, "putInfo"), "url");
  }
  const Json::Value* customer = read.CustomerInfo(read.Object(session, "additionalInfo"));
  reply->albumArtUrl = read.Text(customer, "AlbumArtUrl");
  reply->serverFileReference = read.Text(customer, "ServerFileReference");
  // A wrong type anywhere above makes the whole reply unreadable, even though some fields were
  // already filled.
  return read.ok();
}
