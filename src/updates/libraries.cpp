#include "updates/libraries.h"

#include "util/shared_library.h"

namespace updates {

const CurlLibrary& curl() {
  // A failure is not kept: the next request tries again, and says why again.
  static const CurlLibrary loaded = [] {
    static const util::SharedLibrary lib("libcurl.so.4");
    CurlLibrary c{
        lib.function<decltype(&::curl_easy_init)>("curl_easy_init"),
        lib.function<decltype(&::curl_easy_setopt)>("curl_easy_setopt"),
        lib.function<decltype(&::curl_easy_perform)>("curl_easy_perform"),
        lib.function<decltype(&::curl_easy_getinfo)>("curl_easy_getinfo"),
        lib.function<decltype(&::curl_easy_cleanup)>("curl_easy_cleanup"),
        lib.function<decltype(&::curl_easy_strerror)>("curl_easy_strerror"),
        lib.function<decltype(&::curl_url)>("curl_url"),
        lib.function<decltype(&::curl_url_cleanup)>("curl_url_cleanup"),
        lib.function<decltype(&::curl_url_set)>("curl_url_set"),
        lib.function<decltype(&::curl_url_get)>("curl_url_get"),
        lib.function<decltype(&::curl_free)>("curl_free"),
    };
    lib.function<decltype(&::curl_global_init)>("curl_global_init")(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  return loaded;
}

const CryptoLibrary& crypto() {
  static const CryptoLibrary loaded = [] {
    static const util::SharedLibrary lib("libcrypto.so.3");
    return CryptoLibrary{
        lib.function<decltype(&::EVP_MD_CTX_new)>("EVP_MD_CTX_new"),
        lib.function<decltype(&::EVP_MD_CTX_free)>("EVP_MD_CTX_free"),
        lib.function<decltype(&::EVP_sha256)>("EVP_sha256"),
        lib.function<decltype(&::EVP_DigestInit_ex)>("EVP_DigestInit_ex"),
        lib.function<decltype(&::EVP_DigestUpdate)>("EVP_DigestUpdate"),
        lib.function<decltype(&::EVP_DigestFinal_ex)>("EVP_DigestFinal_ex"),
    };
  }();
  return loaded;
}

}  // namespace updates
