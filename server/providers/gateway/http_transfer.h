// HTTP for the gateway providers on libcurl: one process-wide root per
// provider class (a share handle with the class's agent name, and the CA
// certificates, each file read once on a worker thread), the URL setting
// read by curl's URL parser, and a transfer on a reusable easy handle that
// runs in the multi interface, one step at a time, so that the provider's
// state never waits. curl's and OpenSSL's headers stay in the .cpp.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gateway {

// The certificates of one CA file, read into a store that every https
// connection of the process checks its server against: reading a bundle
// costs tens of milliseconds, too long for the engine's thread, and curl
// would read it again for each connection.
struct CaCertificates {
    CaCertificates() = default;
    ~CaCertificates();
    CaCertificates(const CaCertificates&) = delete;
    CaCertificates& operator=(const CaCertificates&) = delete;

    std::string file;
    void* store = nullptr; // the OpenSSL store
    bool loaded = false;
};

// Fixed bounds of every transfer.
inline constexpr long kHttpConnectTimeoutMs = 10000;
inline constexpr long kHttpRequestTimeoutMs = 30000;
// A response is kept up to this many bytes; a longer one is cut there and
// ends the transfer with an error.
inline constexpr std::size_t kMaxResponseBytes = 64 * 1024;

// The URL setting: http or https (no scheme: http), the host, the port
// (the scheme's when none is written) and the object (path and query).
struct HttpUrl {
    std::string scheme;
    std::string host;
    int port = 0;
    std::string object;
    // The whole URL as curl reads it back.
    std::string text;
};
// False with `error` for a text that is no http or https URL.
bool ParseGatewayUrl(const std::string& setting, HttpUrl& url, std::string& error);

// The Internet root of one provider class, kept for the process.
class HttpRoot {
public:
    static HttpRoot& ForAgent(const std::string& agent);
    ~HttpRoot();
    HttpRoot(const HttpRoot&) = delete;
    HttpRoot& operator=(const HttpRoot&) = delete;

    [[nodiscard]] const std::string& Agent() const { return m_agent; }
    // The share handle of the transfers that trust `caFile`: a TLS session
    // is resumed only under the store that checked it.
    [[nodiscard]] void* Share(const std::string& caFile);

    // The certificates of `caFile` (empty: the system's), read once on a
    // worker thread that the first ask starts; null until they are read.
    // A file that could not be read is read again at the next ask.
    [[nodiscard]] std::shared_ptr<const CaCertificates> GetCa(const std::string& caFile);

private:
    explicit HttpRoot(std::string agent);
    std::string m_agent;
    std::mutex m_mutex;
    std::map<std::string, void*> m_shares;
    std::map<std::string, std::shared_future<std::shared_ptr<const CaCertificates>>> m_ca;
};

struct HttpRequest {
    std::string url;
    std::string verb = "GET";
    std::vector<std::string> headers;
    std::string body;
    // The CA certificates to check the server against; empty: the system's.
    std::string caFile;
    // Their store when the caller has it already; null: the root's.
    std::shared_ptr<const CaCertificates> ca;
    // Only the connection (TCP, and TLS for https), no request.
    bool connectOnly = false;
};

class HttpTransfer {
public:
    enum class Progress { Idle, Running, Done };

    explicit HttpTransfer(HttpRoot& root);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // False with the error text when curl refused the request's options,
    // or an https request finds its CA certificates not read (or unreadable).
    bool Start(const HttpRequest& request);
    // One step of the multi interface, never waiting.
    Progress Step();
    // Ends a running transfer; the connection is dropped.
    void Cancel();

    [[nodiscard]] bool Succeeded() const { return m_succeeded; }
    [[nodiscard]] long GetStatus() const { return m_status; }
    [[nodiscard]] const std::string& GetResponse() const { return m_response; }
    // The response went beyond kMaxResponseBytes and was cut there.
    [[nodiscard]] bool WasCut() const { return m_cut; }
    // curl's error text of a failure.
    [[nodiscard]] const std::string& GetErrorText() const { return m_errorText; }

private:
    static std::size_t Collect(char* data, std::size_t size, std::size_t count, void* self);
    void Finish(int code);

    HttpRoot& m_root;
    void* m_easy = nullptr;
    void* m_multi = nullptr;
    void* m_headers = nullptr;
    bool m_running = false;
    bool m_succeeded = false;
    bool m_cut = false;
    long m_status = 0;
    std::string m_body;
    std::string m_response;
    std::string m_errorText;
    std::vector<char> m_errorBuffer;
    std::shared_ptr<const CaCertificates> m_ca;
    // The CA file of the last transfer; another one starts with fresh
    // handles, so that no connection checked under it is used again.
    std::string m_caFile;
    bool m_used = false;
};

} // namespace gateway
