#!/usr/bin/python3
# The stream of an MJPEG camera, run by lighttpd as its CGI program: the content type, then the parts
# that FFmpeg's multipart JPEG muxer wrote (one file each in FOLDER, made before the test), over and
# over, RATE a second. A part that a busy machine made late is followed at once by those due since,
# so the stream keeps its rate. It ends when the client has gone.
import os
import sys
import time


def main():
    folder, rate = sys.argv[1], int(sys.argv[2])
    parts = []
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            parts.append(f.read())
    out = sys.stdout.buffer
    out.write(b"Content-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n\r\n")
    due = time.monotonic()
    while True:
        for part in parts:
            out.write(part)
            out.flush()
            due += 1 / rate
            time.sleep(max(0.0, due - time.monotonic()))


try:
    main()
except (BrokenPipeError, ConnectionResetError):
    os._exit(0)  # nothing left to flush to a client that has gone
