#include "account/object.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "base/json.h"
#include "base/jsonscan.h"
#include "base/strfmt.h"

namespace qiv::account {

const std::string* Object::Get(const std::string& name) const {
  auto it = vals.find(name);
  return it == vals.end() ? nullptr : &it->second;
}

void Object::Set(const std::string& name, std::string raw) {
  if (!Has(name)) keys.push_back(name);
  vals[name] = std::move(raw);
}

void Object::Delete(const std::string& name) {
  if (!Has(name)) return;
  vals.erase(name);
  keys.erase(std::remove(keys.begin(), keys.end(), name), keys.end());
}

Result<std::string> Object::Text(const std::string& path) const {
  std::string text = "{";
  bool first = true;
  for (const auto& k : keys) {
    if (!first) text += ',';
    first = false;
    text += JsonQuote(k, false);
    text += ':';
    text += vals.at(k);
  }
  text += '}';
  auto compact = jsonscan::Compact(text, false);
  if (!compact.ok()) return Errorf("cannot build %s: %w", path, compact.error());
  if (!indent) return *compact;
  return jsonscan::Indent(*compact, "  ");
}

Result<Object> readObject(const std::string& path) {
  Object obj;
  // The bytes and the mode come from one open file: one system call fewer
  // on every status-line redraw, and no window for the file to change
  // between. A FIFO or a device put in its place is refused, never waited on.
  struct stat st;
  auto data = ReadRegularFile(path, kMaxHostFile, &st);
  if (!data.ok()) {
    if (IsNotExist(data.error())) {
      obj.indent = BaseName(path) != ".credentials.json";
      return obj;
    }
    return Errorf("cannot read %s: %w", path, data.error());
  }
  obj.mode = st.st_mode & 0777;
  const std::string& text = *data;
  size_t lead = text.find_first_not_of(" \t\r");
  obj.indent = lead != std::string::npos && text.compare(lead, 2, "{\n") == 0;

  size_t pos = jsonscan::SkipSpace(text, 0);
  if (pos >= text.size() || text[pos] != '{') return Errorf("%s is not a JSON object", path);
  size_t end = pos;
  if (Error e = jsonscan::ScanValue(text, end)) return Errorf("%s is corrupt: %w", path, e);
  if (jsonscan::SkipSpace(text, end) != text.size()) return Errorf("%s has data after its JSON object", path);
  auto members = jsonscan::Members(std::string_view(text).substr(pos, end - pos));
  if (!members.ok()) return Errorf("%s is corrupt: %w", path, members.error());
  for (auto& m : *members) obj.Set(m.name, std::move(m.raw));
  return obj;
}

Error writeAtomic(const std::string& path, std::string_view data, mode_t mode) {
  WriteOptions o;
  o.mode = mode;
  o.keepMode = false;  // the mode asked for, exactly
  o.createParents = 0700;
  if (Error e = WriteFileAtomic(path, data, o)) return Errorf("cannot write %s: %w", path, e);
  return Error();
}

Error writeObject(const Object& obj, const std::string& path, const AtomicWriter& write) {
  auto text = obj.Text(path);
  if (!text.ok()) return text.error();
  return write(path, *text, obj.mode);
}

}  // namespace qiv::account
