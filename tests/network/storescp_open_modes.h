// How a requester test opens its association to storescp: plain, with user
// identity, or through the test TLS adapter, and the storescp arguments each
// mode needs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv3msg.h"
#include "support/tls/openssl_adapter.h"

namespace qv::test {

enum class Open { Plain, Identity, Tls };

// Makes the keys and the client end, and gives storescp its TLS arguments.
inline ::testing::AssertionResult prepareTls(const std::string& folder, tls::KeySet& keys,
                                             tls::Endpoint& client,
                                             std::vector<std::string>& argv) {
  if (!keys.make(folder)) return ::testing::AssertionFailure() << "no keys";
  if (!tls::makeEndpoint(client, false, keys.clientCertificate, keys.clientKey,
                         keys.serverCertificate, true)) {
    return ::testing::AssertionFailure() << "no client end";
  }
  argv.insert(argv.end(), {"+tls", keys.serverKey, keys.serverCertificate, "-pw", "+cf",
                           keys.clientCertificate});
  return ::testing::AssertionSuccess();
}

// `functions` and `client` must outlive the association.
inline StatusCode openAs(Open mode, int app, int* id, const int* port,
                         SecureSocketFunctions& functions, tls::Endpoint& client) {
  switch (mode) {
    case Open::Plain:
      return QV_Open_Association(app, id, "SCP", port, nullptr, nullptr);
    case Open::Identity:
      return QV_Open_Association_With_Identity(app, id, "SCP", port, nullptr, nullptr, nullptr,
                                               nullptr, 2, 0, "alice", 5, "secret", 6);
    case Open::Tls:
      return QV_Open_Secure_Association(app, id, "SCP", port, nullptr, nullptr, &functions,
                                        &client);
  }
  return 0;
}

}  // namespace qv::test
