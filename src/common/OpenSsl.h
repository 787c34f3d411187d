// SPDX-License-Identifier: Apache-2.0
// OpenSSL's functions this program calls, from its libraries opened at their first use.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// Linked, libcrypto and libssl would be mapped and relocated at every start, about 1.7 MB resident
// in a server that may never digest an upload, make a certificate or speak TLS. Opened here,
// they come with the first of these; Qt's TLS plugin opens the same libraries when it loads, so
// the objects it makes are these functions' own. A missing function stops the program, as a
// missing library stopped it when linked.
namespace OpenSsl {

// clang-format off
#define KESTRUNE_CRYPTO_FUNCTIONS(F)                                                              \
    F(EVP_MD_CTX_new) F(EVP_MD_CTX_free) F(EVP_MD_CTX_copy_ex) F(EVP_DigestInit_ex)               \
    F(EVP_DigestUpdate) F(EVP_DigestFinal_ex) F(EVP_sha256) F(EVP_PKEY_Q_keygen) F(EVP_PKEY_free) \
    F(BIO_new) F(BIO_new_mem_buf) F(BIO_s_mem) F(BIO_ctrl) F(BIO_free) F(BN_bin2bn) F(BN_free)    \
    F(BN_to_ASN1_INTEGER) F(RAND_bytes) F(PEM_read_bio_X509) F(PEM_read_bio_PrivateKey)           \
    F(PEM_write_bio_X509) F(PEM_write_bio_PrivateKey) F(X509_new) F(X509_free)                    \
    F(X509_set_version) F(X509_get_serialNumber) F(X509_gmtime_adj) F(X509_time_adj_ex)           \
    F(X509_getm_notBefore) F(X509_getm_notAfter) F(X509_set_pubkey) F(X509_sign)                  \
    F(X509_get_subject_name) F(X509_set_issuer_name) F(X509_NAME_add_entry_by_txt)                \
    F(X509V3_set_ctx) F(X509V3_EXT_conf_nid) F(X509_add_ext) F(X509_EXTENSION_free)               \
    F(X509_check_private_key) F(ERR_clear_error) F(CRYPTO_get_ex_new_index)

#define KESTRUNE_SSL_FUNCTIONS(F)                                                                 \
    F(SSL_get_SSL_CTX) F(SSL_CTX_ctrl) F(SSL_CTX_sess_set_new_cb) F(SSL_CTX_sess_set_get_cb)      \
    F(SSL_CTX_set_timeout) F(SSL_set_session_id_context) F(SSL_set_options)                       \
    F(SSL_set_num_tickets) F(SSL_get_shutdown) F(SSL_shutdown) F(SSL_session_reused)              \
    F(SSL_SESSION_get_id) F(SSL_SESSION_get_time) F(SSL_SESSION_get_timeout) F(SSL_SESSION_dup)   \
    F(SSL_SESSION_free)
// clang-format on

#define KESTRUNE_OPENSSL_POINTER(name) decltype(&::name) name = nullptr;

struct Crypto {
    KESTRUNE_CRYPTO_FUNCTIONS(KESTRUNE_OPENSSL_POINTER)
};

struct Ssl {
    KESTRUNE_SSL_FUNCTIONS(KESTRUNE_OPENSSL_POINTER)
};

#undef KESTRUNE_OPENSSL_POINTER

// Open the library at the first call, from any thread.
const Crypto &crypto();
const Ssl &ssl();

}  // namespace OpenSsl
