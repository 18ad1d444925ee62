// Copy, merge, clear and required-field checks of messages of any type,
// walking their fields through descriptor and reflection alone. These are the
// bodies behind the default operations of Message and the fall-back of a
// generated MergeFrom whose source is of another class.
#ifndef KORVANE_WYREFORM_REFLECTION_OPS_H_
#define KORVANE_WYREFORM_REFLECTION_OPS_H_

#include <string>
#include <vector>

namespace korvane {
namespace wyreform {

class Message;

namespace internal {

class ReflectionOps {
 public:
  static void Copy(const Message& from, Message* to);
  static void Merge(const Message& from, Message* to);
  static void Clear(Message* message);
  static bool IsInitialized(const Message& message);
  static void DiscardUnknownFields(Message* message);

  // Appends prefix + the path of every missing required field.
  static void FindInitializationErrors(const Message& message, const std::string& prefix,
                                       std::vector<std::string>* errors);

 private:
  ReflectionOps() = delete;
};

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane

#endif  // KORVANE_WYREFORM_REFLECTION_OPS_H_
