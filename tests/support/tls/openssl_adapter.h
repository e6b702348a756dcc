// A secure transport for tests: the library's SecureSocketFunctions over
// OpenSSL.  Only tests link it; the library itself links no TLS library.
//
// Each side presents its certificate and verifies the peer's against the
// certificate it is told to trust.  The handshake bounds its own wait.
// Keys and self-signed certificates are made per run with the openssl tool.
//
// The adapter's source file cannot see qv3msg.h (OpenSSL's UI type meets
// the VR code UI there), so it defines the operations by their plain
// signatures and this header puts them into the library's table.
#pragma once

#include <cstdint>
#include <string>

#include "qv3msg.h"

struct ssl_ctx_st;

namespace qv::test::tls {

// The context handed to the library as the secure context.
struct Endpoint {
  ssl_ctx_st* context = nullptr;
  int handshakeSeconds = 10;
  // Counts of the operations the library called (for tests).
  int establishCalls = 0;
};

// A key and self-signed certificate for the server and for the client,
// made in `folder` by the openssl tool.
struct KeySet {
  std::string serverCertificate, serverKey, clientCertificate, clientKey;
  bool make(const std::string& folder);
};

// A server or client endpoint presenting certificate/key and trusting
// `trusted` (a PEM certificate).  requirePeer: the peer must present one.
bool makeEndpoint(Endpoint& endpoint, bool server, const std::string& certificate,
                  const std::string& key, const std::string& trusted, bool requirePeer);
void freeEndpoint(Endpoint& endpoint);

// The four operations over OpenSSL.
int establish(int socket, int isServer, void* context, void** handle);
int readSecure(void* handle, void* context, void* buffer, uint32_t wanted, uint32_t* count,
               int timeoutSeconds);
int writeSecure(void* handle, void* context, const void* data, uint32_t length, uint32_t* count,
                int timeoutSeconds);
void closeSecure(void* handle, void* context);

inline SecureSocketFunctions functions() {
  return SecureSocketFunctions{establish, readSecure, writeSecure, closeSecure};
}

}  // namespace qv::test::tls
