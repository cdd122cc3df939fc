/*
 * Ties decoding, validation, layout and rendering to the file system. Validation runs the
 * document's own checks and stops at any basic finding; otherwise it lays the document out and
 * adds scene and type checks, and Deliver renders that same scene. Deliver fills a Receipt step by
 * step: it resolves the output through symbolic links, then reads, hashes and decodes the input,
 * validates it, and writes the page through the given writer only when no diagnostic of any level
 * remains. The other sections copy the bundled JSON examples into a folder and turn diagnostics
 * and receipts into ordered JSON objects.
 */
#include "diagram/deliver.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/assets.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "diagram/checks.h"
#include "diagram/layout.h"
#include "diagram/page.h"

namespace qiv::diagram {

Diagnostics ValidateScene(const Document& doc, Level level, Scene* out) {
  Diagnostics ds = doc.validate();
  // Any basic finding returns before layout, so *out is left exactly as the caller passed it.
  if (Blocking(ds)) return ds;
  Scene s = layout(doc);
  for (auto& d : checkScene(s, level)) ds.push_back(std::move(d));
  for (auto& d : checks(doc, s, level)) ds.push_back(std::move(d));
  if (out) *out = std::move(s);
  return ds;
}

Diagnostics Validate(const Document& doc, Level level) { return ValidateScene(doc, level, nullptr); }

Loaded Load(std::string_view type, std::string_view bytes, Level level) {
  Decoded d = Decode(type, bytes);
  // On decode failure the decoder's diagnostics come back with a null document; otherwise only the
  // validation's diagnostics are returned.
  if (!d.doc) return Loaded{nullptr, std::move(d.diags)};
  Diagnostics ds = Validate(*d.doc, level);
  return Loaded{std::move(d.doc), std::move(ds)};
}

std::string Render(const Document& doc) { return renderHTML(layout(doc)); }

// ---- output paths --------------------------------------------------------------------

namespace {

// The extension of a path: from its last dot, when no separator follows it.
std::string extensionOf(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "";
  // A dot inside a directory name, as in "a.b/page", gives no extension.
  if (path.find_first_of("/\\", dot) != std::string_view::npos) return "";
  return std::string(path.substr(dot));
}

namespace {

// The path ends in ".html", in any case.
bool isPage(std::string_view path) { return ToLowerASCII(extensionOf(path)) == ".html"; }

}  // namespace

// Names both the path the user gave and the link target that broke the .html rule, shown as "given
// → target".
Diagnostic resolvedFault(const std::string& given, const std::string& target) {
  return with(basic("output/cli-resolved-extension", given, "the output links to a file that is not an .html page"),
              Sprintf("%s \u2192 %s", given, target),
              {"name a path that is not a link, or point the link at an .html page"});
}

Result<std::string> readLink(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return Error::Path("readlink", path, errno);
    // readlink neither terminates the text nor reports truncation, so a result that fills the
    // buffer may be cut off; the buffer doubles and the call repeats until the length is strictly
    // smaller.
    if (static_cast<size_t>(n) < buf.size()) return buf.substr(0, static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> realDir(const std::string& dir) {
  // With a null buffer realpath allocates the result, which is copied out and then freed.
  char* r = ::realpath(dir.c_str(), nullptr);
  if (!r) return Error::Path("realpath", dir, errno);
  std::string out(r);
  ::free(r);
  return out;
}

}  // namespace

// The given path and then each link target must end in .html, so a link cannot steer the page onto
// another kind of file. A missing path or a non-link ends the walk and becomes the target; up to
// 40 links are followed, and one more is an error rather than a diagnostic.
Result<Resolved> ResolveOutput(const std::string& path) {
  if (!isPage(path))
    return Resolved{
        "",
        {with(basic("output/cli-extension", path, "the output is not an .html page"),
              Sprintf("extension %q", extensionOf(path)),
              {"name the output <something>.html \u2014 a page never replaces the input or any other file"})}};
  std::string cur = path;
  for (int i = 0; i <= 40; i++) {
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno == ENOENT) return Resolved{cur, {}};
      return Error::Path("lstat", cur, errno);
    }
    if (!S_ISLNK(st.st_mode)) return Resolved{cur, {}};
    if (i == 40) break;
    auto link = readLink(cur);
    if (!link.ok()) return link.error();
    std::string target = *link;
    // A relative target is read from the link's own directory, resolved first: a link in directory
    // D pointing at pages/x.html becomes realpath(D)/pages/x.html.
    if (!IsAbsPath(target)) {
      auto dir = realDir(DirName(cur));
      if (!dir.ok()) return dir.error();
      target = JoinPath(*dir, target);
    }
    if (!isPage(target)) return Resolved{"", {resolvedFault(path, target)}};
    cur = target;
  }
  return Errorf("%s: more than %d links deep", path, 40);
}

FileReceipt fileReceipt(const std::string& path, std::string_view bytes) {
  return FileReceipt{path, Sha256Hex(bytes), static_cast<int64_t>(bytes.size())};
}

Error writeAtomic(const std::string& path, std::string_view bytes) {
  WriteOptions opts;
  opts.mode = 0644;
  opts.keepMode = false;
  Error err = WriteFileAtomic(path, bytes, opts);
  // Failures come back prefixed with "commit <path>:".
  if (err) return Errorf("commit %s: %w", path, err);
  return Error();
}

Error Deliver(const std::string& type, const std::string& in, const std::string& out, Level level, Receipt* r,
              const PageWriter& write) {
  *r = Receipt{};
  r->Type = type;
  r->Level = LevelText(level);
  r->Input.Path = in;
  auto res = ResolveOutput(out);
  if (!res.ok()) return res.error();
  if (!res->diags.empty()) {
    r->Diags = res->diags;
    return Error();
  }
  auto bytes = ReadFile(in);
  if (!bytes.ok()) {
    *r = Receipt{};
    return bytes.error();
  }
  r->Input = fileReceipt(in, *bytes);
  Decoded d = Decode(type, *bytes);
  if (!d.doc) {
    r->Diags = std::move(d.diags);
    return Error();
  }
  Scene s;
  Diagnostics ds = ValidateScene(*d.doc, level, &s);
  // Any diagnostic, showcase ones included, stops delivery before anything is written.
  if (!ds.empty()) {
    r->Diags = std::move(ds);
    return Error();
  }
  // The page shows exactly the scene that was checked.
  std::string page = renderHTML(s);
  // The page goes to the resolved target, while the receipt records the path as given; Output and
  // OK are set only after the writer succeeds.
  if (Error err = write(res->target, page)) return err;
  r->Output = fileReceipt(out, page);
  r->OK = true;
  return Error();
}

// ---- examples ------------------------------------------------------------------------------

std::vector<std::string> ExampleNames() {
  std::vector<std::string> out;
  // Only plain files ending in ".json" with at least one character before it count, so "a.json" is
  // listed and ".json" is not; sorting gives a stable order.
  for (const auto& e : assets::List("diagram/examples"))
    if (!e.dir && e.name.size() > 5 && e.name.compare(e.name.size() - 5, 5, ".json") == 0) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::string> Example(const std::string& name) {
  auto b = assets::Read("diagram/examples/" + name);
  if (!b) return Errorf("no example named %q", name);
  return std::string(*b);
}

Written WriteExamples(const std::string& folder) {
  Written w;
  if (Error err = MkdirAll(folder, 0755)) {
    w.err = err;
    return w;
  }
  for (const std::string& name : ExampleNames()) {
    auto bytes = Example(name);
    if (!bytes.ok()) {
      w.err = bytes.error();
      return w;
    }
    std::string path = JoinPath(folder, name);
    // Exclusive creation never replaces a file: an existing one is skipped and left out of paths,
    // while any other failure stops the loop and returns the paths written so far with the error.
    Error err = CreateExclusive(path, *bytes, 0644);
    if (err && IsExist(err)) continue;
    if (err) {
      w.err = err;
      return w;
    }
    w.paths.push_back(path);
  }
  return w;
}

// ---- JSON ------------------------------------------------------------------------------------

OrderedJson diagnosticJSON(const Diagnostic& d) {
  OrderedJson j = OrderedJson::object();
  j["code"] = d.Code;
  j["level"] = d.Level;
  j["subject"] = d.Subject;
  j["message"] = d.Message;
  if (!d.Evidence.empty()) j["evidence"] = d.Evidence;
  if (!d.Fix.empty()) j["fix"] = d.Fix;
  return j;
}

OrderedJson diagnosticsJSON(const Diagnostics& ds, bool nullWhenEmpty) {
  // With nullWhenEmpty set, an empty list becomes JSON null; otherwise the result is always an
  // array, possibly empty.
  if (ds.empty() && nullWhenEmpty) return nullptr;
  OrderedJson a = OrderedJson::array();
  for (const Diagnostic& d : ds) a.push_back(diagnosticJSON(d));
  return a;
}

namespace {
OrderedJson fileJSON(const FileReceipt& f) {
  OrderedJson j = OrderedJson::object();
  j["path"] = f.Path;
  j["sha256"] = f.SHA256;
  j["bytes"] = f.Bytes;
  return j;
}
}  // namespace

OrderedJson receiptJSON(const Receipt& r) {
  OrderedJson j = OrderedJson::object();
  j["ok"] = r.OK;
  j["type"] = r.Type;
  j["level"] = r.Level;
  j["input"] = fileJSON(r.Input);
  // The output object appears only once a page was written.
  if (r.Output) j["output"] = fileJSON(*r.Output);
  j["diagnostics"] = diagnosticsJSON(r.Diags, false);
  return j;
}

}  // namespace qiv::diagram
