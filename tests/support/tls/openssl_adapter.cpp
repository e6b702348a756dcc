// The test adapter from the library's secure-transport operations to
// OpenSSL.  The library hands it non-blocking sockets; every wait here is a
// poll bounded by the time-out the library gives (or, for the handshake, by
// the endpoint's own bound).
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

// What openssl_adapter.h declares, without the library's header.
namespace qv::test::tls {

// Handed to the library as the opaque secure context; establish casts its context pointer back to
// this type, so the pointer given must be one of these.
struct Endpoint {
  ssl_ctx_st* context = nullptr;
  // Bounds the whole handshake from one deadline, not each wait within it.
  int handshakeSeconds = 10;
  int establishCalls = 0;
};
struct KeySet {
  std::string serverCertificate, serverKey, clientCertificate, clientKey;
  bool make(const std::string& folder);
};
bool makeEndpoint(Endpoint& endpoint, bool server, const std::string& certificate,
                  const std::string& key, const std::string& trusted, bool requirePeer);
void freeEndpoint(Endpoint& endpoint);
int establish(int socket, int isServer, void* context, void** handle);
int readSecure(void* handle, void* context, void* buffer, uint32_t wanted, uint32_t* count,
               int timeoutSeconds);
int writeSecure(void* handle, void* context, const void* data, uint32_t length, uint32_t* count,
                int timeoutSeconds);
void closeSecure(void* handle, void* context);

namespace {

// Status codes the four operations return: 0 success, 1 failure, 2 time-out.
constexpr int kOk = 0;
constexpr int kTimedOut = 2;
constexpr int kFailed = 1;

// Waits for what OpenSSL asked for; false when the time passed.
bool waitFor(int socket, int sslError, int milliseconds) {
  pollfd watched{};
  watched.fd = socket;
  // Only WANT_WRITE waits for writability; every other error waits for input. A poll that times
  // out (0) or fails (-1) both give false.
  watched.events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
  return ::poll(&watched, 1, milliseconds) > 0;
}

}  // namespace

int establish(int socket, int isServer, void* context, void** handle) {
  auto* endpoint = static_cast<Endpoint*>(context);
  // Counted before SSL_new, so attempts that fail are counted too.
  ++endpoint->establishCalls;
  SSL* ssl = SSL_new(endpoint->context);
  if (ssl == nullptr) return kFailed;
  SSL_set_fd(ssl, socket);
  if (isServer != 0) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
  }
  // Each wait gets only what is left: with a 10 s bound and 7.5 s already spent, poll gets 2500
  // ms.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(endpoint->handshakeSeconds);
  for (;;) {
    const int result = SSL_do_handshake(ssl);
    if (result == 1) break;
    const int error = SSL_get_error(ssl, result);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Any error other than a wish to read or write ends the handshake at once. On every failure
    // the session is freed and *handle is left as it was.
    if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || left.count() <= 0 ||
        !waitFor(socket, error, static_cast<int>(left.count()))) {
      SSL_free(ssl);
      return kFailed;
    }
  }
  *handle = ssl;
  return kOk;
}

int readSecure(void* handle, void*, void* buffer, uint32_t wanted, uint32_t* count,
               int timeoutSeconds) {
  auto* ssl = static_cast<SSL*>(handle);
  *count = 0;
  // With a zero time-out, the first want polls for 0 ms and retries once; a second want returns
  // kTimedOut. A nonzero time-out gives each wait the full timeoutSeconds rather than sharing one
  // deadline.
  for (int attempt = 0;; ++attempt) {
    const int result = SSL_read(ssl, buffer, static_cast<int>(wanted));
    if (result > 0) {
      *count = static_cast<uint32_t>(result);
      return kOk;
    }
    const int error = SSL_get_error(ssl, result);
    // A clean close by the peer also lands here as a failure, since it is neither want code.
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return kFailed;
    if (attempt > 0 && timeoutSeconds == 0) return kTimedOut;
    if (!waitFor(SSL_get_fd(ssl), error, timeoutSeconds * 1000)) return kTimedOut;
  }
}

int writeSecure(void* handle, void*, const void* data, uint32_t length, uint32_t* count,
                int timeoutSeconds) {
  auto* ssl = static_cast<SSL*>(handle);
  const auto* bytes = static_cast<const uint8_t*>(data);
  *count = 0;
  // One deadline covers all partial writes. With timeoutSeconds 0, the first want finds no time
  // left and returns kTimedOut without polling.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (*count < length) {
    // Resumes after the bytes already taken. On a time-out or failure, *count still reports how
    // many bytes SSL_write accepted.
    const int result = SSL_write(ssl, bytes + *count, static_cast<int>(length - *count));
    if (result > 0) {
      *count += static_cast<uint32_t>(result);
      continue;
    }
    const int error = SSL_get_error(ssl, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return kFailed;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitFor(SSL_get_fd(ssl), error, static_cast<int>(left.count()))) {
      return kTimedOut;
    }
  }
  return kOk;
}

void closeSecure(void* handle, void*) {
  auto* ssl = static_cast<SSL*>(handle);
  // A null handle, as left by a failed establish, is ignored.
  if (ssl == nullptr) return;
  // SSL_shutdown is not repeated, so the peer may never see a complete close.
  SSL_shutdown(ssl);  // one attempt: the socket is non-blocking
  SSL_free(ssl);
}

namespace {

bool run(const std::string& command) {
  // Output is discarded; true only when the shell reports exit status 0.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool makeCertificate(const std::string& folder, const std::string& name, std::string& certificate,
                     std::string& key) {
  certificate = folder + "/" + name + ".pem";
  key = folder + "/" + name + ".key";
  // File names depend only on folder and name, so a second make in the same folder replaces the
  // earlier files. The key is written without a pass phrase.
  return run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + " -keyout " +
             key + " -out " + certificate);
}

}  // namespace

bool KeySet::make(const std::string& folder) {
  // The client pair is made only when the server pair succeeded.
  return makeCertificate(folder, "server", serverCertificate, serverKey) &&
         makeCertificate(folder, "client", clientCertificate, clientKey);
}

bool makeEndpoint(Endpoint& endpoint, bool server, const std::string& certificate,
                  const std::string& key, const std::string& trusted, bool requirePeer) {
  SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (context == nullptr) return false;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // Partial writes let writeSecure advance *count piece by piece. The moving buffer mode lets a
  // retry pass a different address than the call that wanted.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The first call that fails frees the context, and endpoint is left untouched.
  if (SSL_CTX_use_certificate_file(context, certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_load_verify_locations(context, trusted.c_str(), nullptr) != 1) {
    SSL_CTX_free(context);
    return false;
  }
  // The peer is always verified when it presents a certificate; requirePeer also rejects a peer
  // that presents none.
  int mode = SSL_VERIFY_PEER;
  if (requirePeer) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  SSL_CTX_set_verify(context, mode, nullptr);
  endpoint.context = context;
  return true;
}

void freeEndpoint(Endpoint& endpoint) {
  if (endpoint.context != nullptr) SSL_CTX_free(endpoint.context);
  // Reset, so a second call, or one on a default Endpoint, does nothing.
  endpoint.context = nullptr;
}

}  // namespace qv::test::tls
