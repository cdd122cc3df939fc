// A release site on 127.0.0.1 for the update tests: the loopback test server
// serving files put into it from memory (anything else is 404).
#pragma once

#include <string>
#include <vector>

#include "base/sha256.h"
#include "support/netfixture.h"

namespace qiv::testing {

class ReleaseSite {
 public:
  bool ok() const { return true; }
  // "http://127.0.0.1:<port>"
  std::string base() const { return server_.URL(""); }

  // Serves body at path ("/latest/qiv-linux-amd64").
  void put(const std::string& path, const std::string& body) { server_.Set(path, Route{200, body}); }
  // Answers path with a redirect to `to`.
  void redirect(const std::string& path, const std::string& to) { server_.Redirect(path, to); }
  // Publishes a release the way `make release` lays it out: the asset under
  // /latest/ and a sha256sum line for it beside it.
  void publish(const std::string& asset, const std::string& bytes) {
    put("/latest/" + asset, bytes);
    put("/latest/" + asset + ".sha256", Sha256Hex(bytes) + "  " + asset + "\n");
  }
  // The paths asked for so far, in order.
  std::vector<std::string> requests() { return server_.Paths(); }

 private:
  TestServer server_;
};

}  // namespace qiv::testing
