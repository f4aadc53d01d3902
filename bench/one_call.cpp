// A process that makes one authenticated call and exits, to time beside curl doing the same.
#include <iostream>

#include "server/server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: nubo_one_call API_ROOT TOKEN\n";
    return 2;
  }
  nubo::server::Server server(argv[2], argv[1]);
  nubo::util::Status status = server.IsTokenValid();
  if (!status) {
    std::cerr << status.Err().Message() << '\n';
    return 1;
  }
  return 0;
}
