// The baseline for start-up: a hello world linked with the client's libraries.
#include <iostream>

#include <openssl/ssl.h>

int main() {
  // Touch OpenSSL so the linker keeps it, as the client does.
  std::cout << "hello " << (OPENSSL_VERSION_NUMBER != 0 ? "world" : "") << '\n';
  return SSL_library_init() == 1 ? 0 : 1;
}
