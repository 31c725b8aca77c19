/*
 * Runs a named proxy auto-configuration script through WinHTTP and turns the result into the text
 * form such a script returns. One session is opened when the runner is built and serves each run;
 * if opening fails, the reason is kept as text and every later Run reports it. A run asks for the
 * proxy of one address, and the strings WinHTTP hands back are released when the run ends.
 */
#include "platform/ProxyScript.h"

#include <windows.h>
#include <winhttp.h>

#include "Text_win.h"
#include "platform/Utf8.h"

namespace Morvane::Platform {

namespace {

// The strings of a WinHTTP proxy answer, freed with GlobalFree.
class ProxyInfo {
 public:
  ProxyInfo() = default;
  ~ProxyInfo() {
    if (mInfo.lpszProxy) GlobalFree(mInfo.lpszProxy);
    if (mInfo.lpszProxyBypass) GlobalFree(mInfo.lpszProxyBypass);
  }
  // A copy would free the same two strings a second time.
  ProxyInfo(const ProxyInfo&) = delete;
  ProxyInfo& operator=(const ProxyInfo&) = delete;

  WINHTTP_PROXY_INFO* Get() { return &mInfo; }
  const WINHTTP_PROXY_INFO& Info() const { return mInfo; }

 private:
  WINHTTP_PROXY_INFO mInfo = {};
};

class WinHttpScriptRunner : public ProxyScriptRunner {
 public:
  static constexpr int kTimeoutMs = 10000;

  WinHttpScriptRunner()
      : mSession(
            WinHttpOpen(L"updater", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)),
        mOpenError(mSession ? std::string() : LastErrorText()) {
    // A script host that never answers must not hold the run up for long.
    if (mSession) WinHttpSetTimeouts(mSession, kTimeoutMs, kTimeoutMs, kTimeoutMs, kTimeoutMs);
  }
  ~WinHttpScriptRunner() override {
    if (mSession) WinHttpCloseHandle(mSession);
  }
  WinHttpScriptRunner(const WinHttpScriptRunner&) = delete;
  WinHttpScriptRunner& operator=(const WinHttpScriptRunner&) = delete;

  bool Run(const std::string& scriptUrl, const std::string& url, std::string& answer, std::string& error) override {
    if (!mSession) {
      error = "no WinHTTP session: " + mOpenError;
      return false;
    }
    // Kept in a named variable because options stores only a pointer to the text, which must stay
    // valid through WinHttpGetProxyForUrl.
    const std::wstring script = Utf8ToWide(scriptUrl);
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    // Only the named script: never WINHTTP_AUTOPROXY_AUTO_DETECT (discovery).
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
    options.fAutoLogonIfChallenged = FALSE;
    ProxyInfo info;
    if (!WinHttpGetProxyForUrl(mSession, Utf8ToWide(url).c_str(), &options, info.Get())) {
      error = LastErrorText();
      return false;
    }
    if (info.Info().dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.Info().lpszProxy) {
      const size_t colon = url.find("://");
      answer = ProxyListAsScriptAnswer(WideToUtf8(info.Info().lpszProxy),
                                       colon == std::string::npos ? std::string() : url.substr(0, colon));
    } else {
      answer = "DIRECT";
    }
    return true;
  }

 private:
  // Must stay declared before mOpenError: members are initialised in declaration order, and
  // mOpenError tests mSession and reads the last error right after WinHttpOpen.
  HINTERNET mSession;
  std::string mOpenError;
};

}  // namespace

std::unique_ptr<ProxyScriptRunner> MakeSystemProxyScriptRunner() { return std::make_unique<WinHttpScriptRunner>(); }

}  // namespace Morvane::Platform
