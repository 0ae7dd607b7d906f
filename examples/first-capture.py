#!/usr/bin/python3
"""Captures from a demo device and draws its beginning in the terminal.

Start a server with `./dev run`, then run: examples/first-capture.py [ws://127.0.0.1:4911]
"""

import asyncio
import json
import shutil
import sys

import websockets

DEVICE = "rv60"
SAMPLES = 1_000_000
SAMPLES_PER_COLUMN = 50
NAME_WIDTH = 10

# A binary reply is "6NRK" and the request's id, then the payload. A tile has a row of cells per channel.
REPLY_HEADER_BYTES = 8
CELL_BYTES = 4
DRAWN, MANY_EDGES, STARTS_HIGH, ENDS_HIGH = 1, 2, 4, 8


async def send(server, type, **fields):
    await server.send(json.dumps({"type": type, **fields}))


async def receive(server, type):
    """Returns the next message of this type, where "binary" stands for a binary frame."""
    async for frame in server:
        message = {"type": "binary", "bytes": frame} if isinstance(frame, bytes) else json.loads(frame)
        if message["type"] == type:
            return message
        if message["type"] in ("error", "capture_refused"):
            sys.exit(f"The server refused: {frame}")
    sys.exit("The server closed the connection.")


async def capture(server):
    await send(server, "start_capture", samples=SAMPLES)
    while True:
        state = await receive(server, "state")
        print(state["state"], state.get("detail", ""))
        if state["state"] in ("done", "error"):
            return


def glyph(flags):
    if not flags & DRAWN:
        return " "
    if flags & MANY_EDGES:
        return "█"
    return {0: "_", ENDS_HIGH: "/", STARTS_HIGH: "\\", STARTS_HIGH | ENDS_HIGH: "‾"}[flags & (STARTS_HIGH | ENDS_HIGH)]


async def draw(server, channels):
    width = shutil.get_terminal_size().columns - NAME_WIDTH
    rows = list(range(len(channels)))
    await send(server, "tile", id=1, first=0, spp=SAMPLES_PER_COLUMN, width=width, channels=rows)
    flags = (await receive(server, "binary"))["bytes"][REPLY_HEADER_BYTES::CELL_BYTES]
    for row, channel in enumerate(channels):
        print(channel["name"].ljust(NAME_WIDTH) + "".join(map(glyph, flags[row * width : (row + 1) * width])))


async def main(address="ws://127.0.0.1:4911"):
    async with websockets.connect(address) as server:
        await send(server, "open_workspace", device=DEVICE)
        hello = await receive(server, "hello")
        print("Capturing from", hello["device_name"])
        await capture(server)
        await draw(server, hello["channels"])
        await send(server, "close_workspace", workspace_id=hello["workspace_id"])


if __name__ == "__main__":
    try:
        asyncio.run(main(*sys.argv[1:2]))
    except OSError as error:
        sys.exit(f"Cannot reach the server ({error}). Start it with ./dev run.")
