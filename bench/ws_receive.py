"""The reference websocket client for streams.sh: Debian's python3-websockets reading every message of
a URL into nothing. Prints the message and byte counts and the close code, like nubo_ws_receive."""
import asyncio
import sys

import websockets


async def receive(url):
    messages = size = 0
    # No compression and no size limit, as the other readers; the platform does not offer either.
    async with websockets.connect(url, compression=None, max_size=None) as ws:
        try:
            async for message in ws:
                messages += 1
                size += len(message)
        except websockets.ConnectionClosedError:
            pass  # an application close code (exec's 3001) is not an "OK" close here
        print(messages, size, ws.close_code)


asyncio.run(receive(sys.argv[1]))
