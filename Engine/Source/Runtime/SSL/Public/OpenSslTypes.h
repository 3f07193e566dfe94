// The OpenSSL types that the SSL module's interfaces pass through, declared exactly as OpenSSL's
// own headers declare them, so that callers need not include OpenSSL unless they use it.
#pragma once

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;
typedef struct x509_store_ctx_st X509_STORE_CTX;
