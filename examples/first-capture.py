#!/usr/bin/python3
"""Captures from a demo device, draws the beginning in the terminal, and prints the bytes of its UART.

Start a server with `./dev run`, then run: examples/first-capture.py [ws://127.0.0.1:4911]
"""

import asyncio
import json
import pathlib
import shutil
import sys

import websockets

DEVICE = "rv60"
SAMPLES = 1_000_000
SAMPLES_PER_COLUMN = 125
NAME_WIDTH = 10

DECODER = pathlib.Path(__file__).parent / "scripts" / "uart.js"
DECODER_SETTINGS = {"line": "0", "baud": "1000000"}
BYTES_PER_LINE = 20
LINES = 2

# A binary reply is "6NRK" and the request's id, then the payload. A tile has a row of cells per channel.
REPLY_HEADER_BYTES = 8
CELL_BYTES = 4
DRAWN, MANY_EDGES, STARTS_HIGH, ENDS_HIGH = 1, 2, 4, 8


async def send(server, type, **fields):
    await server.send(json.dumps({"type": type, **fields}))


async def receive(server, *types):
    """Returns the next message of one of these types, where "binary" stands for a binary frame."""
    async for frame in server:
        message = {"type": "binary", "bytes": frame} if isinstance(frame, bytes) else json.loads(frame)
        if message["type"] in types:
            return message
        if message["type"] in ("error", "capture_refused"):
            sys.exit(f"The server refused: {frame}")
    sys.exit("The server closed the connection.")


async def add_decoder(server, library):
    """On a demo device, a decoder also makes up traffic for its channels."""
    if not (library / DECODER.name).exists():
        library.mkdir(parents=True, exist_ok=True)
        shutil.copy(DECODER, library)
    values = [{"id": id, "value": value} for id, value in DECODER_SETTINGS.items()]
    await send(server, "add_decoder", id=2, file_name=DECODER.name, values=values)
    result = await receive(server, "add_decoder_result")
    if result["error"]:
        sys.exit(f"The decoder did not load: {result['error']}")
    print("Decoding with", result["instance_name"])


async def capture(server):
    """Returns once the capture has ended and the decoder has caught up with it."""
    await send(server, "start_capture", samples=SAMPLES)
    captured = decoded = False
    while not (captured and decoded):
        event = await receive(server, "state", "decode_progress")
        if event["type"] == "decode_progress":
            decoded = event["done"]
            continue
        print(" ".join(filter(None, [event["state"], event.get("detail")])))
        if event["state"] == "error":
            sys.exit("The capture failed.")
        captured = event["state"] == "done"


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


async def print_bytes(server):
    await send(server, "hex_page_merged", id=3, offset=0, count=LINES * BYTES_PER_LINE)
    decoded = bytes(row["byte"] for row in (await receive(server, "hex_rows"))["bytes"])
    for offset in range(0, len(decoded), BYTES_PER_LINE):
        line = decoded[offset : offset + BYTES_PER_LINE]
        print(line.hex(" ").ljust(3 * BYTES_PER_LINE), "".join(chr(byte) if 32 <= byte < 127 else "." for byte in line))


async def main(address="ws://127.0.0.1:4911"):
    async with websockets.connect(address) as server:
        library = pathlib.Path((await receive(server, "scripts"))["library_dir"])
        await send(server, "open_workspace", device=DEVICE)
        hello = await receive(server, "hello")
        print("Capturing from", hello["device_name"])
        await add_decoder(server, library)
        await capture(server)
        await draw(server, hello["channels"])
        await print_bytes(server)
        await send(server, "close_workspace", workspace_id=hello["workspace_id"])


if __name__ == "__main__":
    try:
        asyncio.run(main(*sys.argv[1:2]))
    except OSError as error:
        sys.exit(f"Cannot reach the server ({error}). Start it with ./dev run.")
