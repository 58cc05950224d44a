// The gateway providers' HTTP on libcurl's multi interface.
#include "server/providers/gateway/http_transfer.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <map>
#include <mutex>

namespace gateway {

namespace {

// Runs one HTTP request at a time on a libcurl easy handle attached to a multi handle, so the
// caller advances it by repeated Step calls instead of waiting. Start copies the body and headers
// that curl will only point at into members, sets the options and adds the easy handle; curl then
// hands body bytes to Collect, and Finish turns the end into status, success flag and error text.
// Transfers of one agent share DNS entries and TLS sessions through their HttpRoot, whose mutex
// guards both of its maps. For https a CA store must be at hand, from the request or from GetCa,
// or Start refuses.
CURL* Easy(void* handle) {
    return static_cast<CURL*>(handle);
}
CURLM* Multi(void* handle) {
    return static_cast<CURLM*>(handle);
}

// curl_global_init has to run before any other curl call. Both ways in, ParseGatewayUrl and the
// HttpRoot constructor, pass here first, and a transfer cannot exist without a root.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The CA file curl was built to use, else OpenSSL's.
std::string SystemCaFile() {
    std::string file;
    if (CURL* easy = curl_easy_init()) {
        char* info = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &info) == CURLE_OK && info != nullptr) {
            file = info;
        }
        curl_easy_cleanup(easy);
    }
    return file.empty() ? X509_get_default_cert_file() : file;
}

// On the worker thread.
std::shared_ptr<const CaCertificates> ReadCa(const std::string& caFile) {
    auto ca = std::make_shared<CaCertificates>();
    ca->file = caFile.empty() ? SystemCaFile() : caFile;
    X509_STORE* store = X509_STORE_new();
    ca->store = store;
    ca->loaded = store != nullptr && X509_STORE_load_file(store, ca->file.c_str()) == 1;
    return ca;
}

// curl calls this while it sets up the TLS context of a new connection; a request on a reused
// connection does not come here.
CURLcode InstallCa(CURL* /*easy*/, void* context, void* ca) {
    // The context takes its own reference of the shared store.
    SSL_CTX_set1_cert_store(
        static_cast<SSL_CTX*>(context),
        static_cast<X509_STORE*>(static_cast<const CaCertificates*>(ca)->store));
    return CURLE_OK;
}

} // namespace

CaCertificates::~CaCertificates() {
    // Drops only this object's reference: a TLS context that took one in InstallCa keeps the store
    // alive beyond it.
    if (store != nullptr) {
        X509_STORE_free(static_cast<X509_STORE*>(store));
    }
}

bool ParseGatewayUrl(const std::string& setting, HttpUrl& url, std::string& error) {
    GlobalInit();
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || setting.empty()) {
        error = "no URL";
        return false;
    }
    // No scheme still means http (curl's own default would be https).
    const std::string text =
        setting.find("://") == std::string::npos ? "http://" + setting : setting;
    const CURLUcode parsed = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0);
    if (parsed != CURLUE_OK) {
        error = std::string("the URL cannot be read: ") + curl_url_strerror(parsed);
        return false;
    }
    const auto part = [&](CURLUPart which, unsigned flags = 0) {
        char* text = nullptr;
        std::string value;
        if (curl_url_get(handle.get(), which, &text, flags) == CURLUE_OK && text != nullptr) {
            value = text;
        }
        curl_free(text);
        return value;
    };
    url.scheme = part(CURLUPART_SCHEME);
    if (url.scheme != "http" && url.scheme != "https") {
        error = "the URL is no http or https URL: " + url.scheme;
        return false;
    }
    url.host = part(CURLUPART_HOST);
    if (url.host.empty()) {
        error = "the URL names no server";
        return false;
    }
    // CURLU_DEFAULT_PORT yields the scheme's port when none is written, 80 or 443. The "0" in
    // front keeps stoi from throwing on an empty part: "" becomes 0, and "8080" becomes "08080",
    // read as decimal 8080.
    url.port = std::stoi("0" + part(CURLUPART_PORT, CURLU_DEFAULT_PORT));
    url.object = part(CURLUPART_PATH);
    if (const std::string query = part(CURLUPART_QUERY); !query.empty()) {
        url.object += "?" + query;
    }
    url.text = part(CURLUPART_URL);
    return true;
}

HttpRoot& HttpRoot::ForAgent(const std::string& agent) {
    // One root per provider class, for the whole process.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<HttpRoot>> roots;
    const std::scoped_lock lock(mutex);
    std::unique_ptr<HttpRoot>& root = roots[agent];
    if (!root) {
        root.reset(new HttpRoot(agent));
    }
    return *root;
}

HttpRoot::HttpRoot(std::string agent) : m_agent(std::move(agent)) {
    GlobalInit();
}

void* HttpRoot::Share(const std::string& caFile) {
    const std::scoped_lock lock(m_mutex);
    void*& share = m_shares[caFile];
    if (share == nullptr) {
        CURLSH* made = curl_share_init();
        if (made != nullptr) {
            curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        share = made;
    }
    return share;
}

std::shared_ptr<const CaCertificates> HttpRoot::GetCa(const std::string& caFile) {
    const std::scoped_lock lock(m_mutex);
    auto found = m_ca.find(caFile);
    if (found == m_ca.end()) {
        // launch::async matters: a deferred task would never report ready to the zero wait below,
        // and the certificates would never arrive.
        found = m_ca.emplace(caFile, std::async(std::launch::async, ReadCa, caFile).share()).first;
    }
    if (found->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return nullptr;
    }
    // The pointer is copied out before the erase, which destroys the future. The caller still gets
    // the unloaded result once, and so can report the file.
    std::shared_ptr<const CaCertificates> ca = found->second.get();
    if (!ca->loaded) {
        // Asked again next time: the file may be there by then.
        m_ca.erase(found);
    }
    return ca;
}

HttpRoot::~HttpRoot() {
    for (const auto& [caFile, share] : m_shares) {
        if (share != nullptr) {
            curl_share_cleanup(static_cast<CURLSH*>(share));
        }
    }
}

HttpTransfer::HttpTransfer(HttpRoot& root) : m_root(root), m_errorBuffer(CURL_ERROR_SIZE, '\0') {
    m_easy = curl_easy_init();
    m_multi = curl_multi_init();
}

// Order counts: Cancel takes a running easy handle out of the multi handle before either is
// cleaned up, and the header list goes last because the easy handle points to it.
HttpTransfer::~HttpTransfer() {
    Cancel();
    if (m_multi != nullptr) {
        curl_multi_cleanup(Multi(m_multi));
    }
    if (m_easy != nullptr) {
        curl_easy_cleanup(Easy(m_easy));
    }
    if (m_headers != nullptr) {
        curl_slist_free_all(static_cast<curl_slist*>(m_headers));
    }
}

// curl takes a return value other than the byte count it passed as an error and ends the transfer.
// With 65000 bytes held and 1000 arriving, 536 are kept to reach 65536, m_cut is set and 0 goes
// back; an answer of exactly 65536 bytes is not cut.
std::size_t HttpTransfer::Collect(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<HttpTransfer*>(self);
    const std::size_t bytes = size * count;
    if (transfer.m_response.size() + bytes > kMaxResponseBytes) {
        transfer.m_response.append(data, kMaxResponseBytes - transfer.m_response.size());
        transfer.m_cut = true;
        return 0;
    }
    transfer.m_response.append(data, bytes);
    return bytes;
}

bool HttpTransfer::Start(const HttpRequest& request) {
    Cancel();
    m_succeeded = false;
    m_cut = false;
    m_status = 0;
    m_response.clear();
    m_errorText.clear();
    // m_used tells "no transfer yet" from "the last one used the system's certificates", since an
    // empty caFile is a valid value. The multi handle goes too because it holds the pool of open
    // connections.
    if (m_used && request.caFile != m_caFile) {
        if (m_multi != nullptr) {
            curl_multi_cleanup(Multi(m_multi));
        }
        if (m_easy != nullptr) {
            curl_easy_cleanup(Easy(m_easy));
        }
        m_easy = curl_easy_init();
        m_multi = curl_multi_init();
    }
    m_used = true;
    m_caFile = request.caFile;
    if (m_easy == nullptr || m_multi == nullptr) {
        m_errorText = "libcurl could not be set up";
        return false;
    }
    CURL* easy = Easy(m_easy);
    // The handle keeps its connection between transfers; the options of the
    // last request go.
    curl_easy_reset(easy);
    if (m_headers != nullptr) {
        curl_slist_free_all(static_cast<curl_slist*>(m_headers));
        m_headers = nullptr;
    }
    std::fill(m_errorBuffer.begin(), m_errorBuffer.end(), '\0');
    // CURLOPT_POSTFIELDS stores the pointer, not the bytes, so the body has to live in a member
    // until the transfer ends.
    m_body = request.body;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer.data());
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, static_cast<CURLSH*>(m_root.Share(request.caFile)));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, m_root.Agent().c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed: the 3xx answer itself ends the transfer as a success, with its
    // status in m_status.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kHttpConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kHttpRequestTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    m_ca.reset();
    // request.ca spares a second ask when the caller has already waited for the store. m_ca keeps
    // it alive while curl holds the bare pointer set as CURLOPT_SSL_CTX_DATA.
    if (request.url.rfind("https:", 0) == 0) {
        m_ca = request.ca ? request.ca : m_root.GetCa(request.caFile);
        if (!m_ca) {
            m_errorText = "the CA certificates are not read yet";
            return false;
        }
        if (!m_ca->loaded) {
            m_errorText = "the CA certificates in " + m_ca->file + " cannot be read";
            return false;
        }
        // The root's store instead of curl reading the file again.
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &InstallCa);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, m_ca.get());
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) != CURLE_OK) {
        m_errorText = "the URL cannot be used";
        return false;
    }
    if (request.connectOnly) {
        curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
    } else if (request.verb == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    curl_slist* headers = nullptr;
    for (const std::string& header : request.headers) {
        headers = curl_slist_append(headers, header.c_str());
    }
    m_headers = headers;
    if (headers != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    }
    if (curl_multi_add_handle(Multi(m_multi), easy) != CURLM_OK) {
        m_errorText = "libcurl could not start the transfer";
        return false;
    }
    m_running = true;
    return true;
}

// After the end this keeps answering Done, and so does a Start that failed with an error text
// while a handle exists; a cancelled transfer has neither success nor text and answers Idle.
HttpTransfer::Progress HttpTransfer::Step() {
    if (!m_running) {
        return m_easy != nullptr && (m_succeeded || !m_errorText.empty()) ? Progress::Done
                                                                          : Progress::Idle;
    }
    int running = 0;
    curl_multi_perform(Multi(m_multi), &running);
    int ready = 0;
    curl_multi_poll(Multi(m_multi), nullptr, 0, 0, &ready);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(Multi(m_multi), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == Easy(m_easy)) {
            Finish(message->data.result);
            return Progress::Done;
        }
    }
    return Progress::Running;
}

// Success means the transfer ran through, whatever the status: a 404 or 500 is for the caller to
// judge. A cut answer is checked first, since curl would report it only as a write error.
void HttpTransfer::Finish(int code) {
    CURL* easy = Easy(m_easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &m_status);
    curl_multi_remove_handle(Multi(m_multi), easy);
    m_running = false;
    m_succeeded = code == CURLE_OK;
    if (m_cut) {
        m_errorText = "the answer is longer than " + std::to_string(kMaxResponseBytes) +
                      " bytes and was cut there";
    } else if (!m_succeeded) {
        m_errorText = m_errorBuffer[0] != '\0' ? std::string(m_errorBuffer.data())
                                               : curl_easy_strerror(static_cast<CURLcode>(code));
    }
}

void HttpTransfer::Cancel() {
    if (m_running) {
        curl_multi_remove_handle(Multi(m_multi), Easy(m_easy));
        m_running = false;
        m_succeeded = false;
        // A fresh handle: the cut connection is not used again.
        curl_easy_cleanup(Easy(m_easy));
        m_easy = curl_easy_init();
    }
}

} // namespace gateway
