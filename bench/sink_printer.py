#!/usr/bin/env python3
"""A printer that swallows jobs: listens on 127.0.0.1:9100, answers the identification query
and reads every connection to its end. Prints one line per job to stdout: bytes received."""
import asyncio
import sys


async def serve(reader, writer):
    first = await reader.read(65536)
    if first == b"~HI\r\n":
        writer.write(b"SINK-203\r\n")
        await writer.drain()
    total = len(first)
    while True:
        chunk = await reader.read(1 << 20)
        if not chunk:
            break
        total += len(chunk)
    if first != b"~HI\r\n" and total:
        print(total, flush=True)
    writer.close()


async def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 9100
    server = await asyncio.start_server(serve, "127.0.0.1", port, backlog=1024)
    async with server:
        await server.serve_forever()


asyncio.run(main())
