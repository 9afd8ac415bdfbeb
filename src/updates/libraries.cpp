#include "updates/libraries.h"

#include "util/shared_library.h"

namespace updates {

// The library's function of that name, typed as its header declares it: the name is
// written once, so the type and the symbol cannot differ.
#define FUNCTION(name) lib.function<decltype(&::name)>(#name)

const CurlLibrary& curl() {
  // A failure is not kept: the next request tries again, and says why again.
  static const CurlLibrary loaded = [] {
    static const util::SharedLibrary lib("libcurl.so.4");
    CurlLibrary c{
        FUNCTION(curl_easy_init),
        FUNCTION(curl_easy_setopt),
        FUNCTION(curl_easy_perform),
        FUNCTION(curl_easy_getinfo),
        FUNCTION(curl_easy_cleanup),
        FUNCTION(curl_easy_strerror),
        FUNCTION(curl_url),
        FUNCTION(curl_url_cleanup),
        FUNCTION(curl_url_set),
        FUNCTION(curl_url_get),
        FUNCTION(curl_free),
    };
    FUNCTION(curl_global_init)(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  return loaded;
}

const CryptoLibrary& crypto() {
  static const CryptoLibrary loaded = [] {
    static const util::SharedLibrary lib("libcrypto.so.3");
    return CryptoLibrary{
        FUNCTION(EVP_MD_CTX_new),
        FUNCTION(EVP_MD_CTX_free),
        FUNCTION(EVP_sha256),
        FUNCTION(EVP_DigestInit_ex),
        FUNCTION(EVP_DigestUpdate),
        FUNCTION(EVP_DigestFinal_ex),
    };
  }();
  return loaded;
}

#undef FUNCTION

}  // namespace updates
