// The floor for the stream benchmarks: a plain Beast websocket client that reads every message of
// ws://127.0.0.1:PORT/PATH, discards it and exits at the close. Prints the message and byte counts
// and the close code, so the script can check that the stream came through whole.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: nubo_ws_receive HOST PORT TARGET\n";
    return 2;
  }
  try {
    boost::asio::io_context context;
    tcp::resolver resolver(context);
    websocket::stream<tcp::socket> ws(context);
    boost::asio::connect(ws.next_layer(), resolver.resolve(argv[1], argv[2]));
    ws.read_message_max(0);
    ws.handshake(std::string(argv[1]) + ":" + argv[2], argv[3]);

    std::uint64_t messages = 0;
    std::uint64_t bytes = 0;
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    for (;;) {
      const std::size_t size = ws.read(buffer, ec);
      if (ec) {
        break;
      }
      ++messages;
      bytes += size;
      buffer.consume(size);
    }
    if (ec != websocket::error::closed) {
      std::cerr << "nubo_ws_receive: " << ec.message() << '\n';
      return 1;
    }
    std::cout << messages << ' ' << bytes << ' ' << ws.reason().code << '\n';
  } catch (const std::exception& e) {
    std::cerr << "nubo_ws_receive: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
