/*
 * Looks up children of a parsed box tree by type, counting only children of that type to reach an
 * index, and walks dotted paths one component at a time.
 */
#include "app/media/mp4/Mp4Atom.h"

#include <cstdlib>

const Mp4Atom* Mp4Atom::FindChild(const std::string& type, uint32_t index) const {
  for (const auto& child : _children) {
    if (child->GetType() != type) continue;
    if (index == 0) return child.get();
    --index;
  }
  return nullptr;
}

// Each component is looked up under the previous result. For "data[1]", strtoul reads the index 1
// and the text from the bracket on is dropped. A missing component gives null.
const Mp4Atom* Mp4Atom::FindPath(const std::string& path) const {
  const Mp4Atom* atom = this;
  size_t begin = 0;
  while (atom && begin <= path.size()) {
    size_t dot = path.find('.', begin);
    std::string component = path.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin);
    uint32_t index = 0;
    size_t bracket = component.find('[');
    if (bracket != std::string::npos) {
      index = static_cast<uint32_t>(strtoul(component.c_str() + bracket + 1, nullptr, 10));
      component.resize(bracket);
    }
    atom = atom->FindChild(component, index);
    if (dot == std::string::npos) break;
    begin = dot + 1;
  }
  return atom;
}
