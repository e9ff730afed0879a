#!/usr/bin/python3
# An RTSP camera made of GStreamer's RTSP server: a live test picture, H.264 or JPEG, at the mount
# points "/h264" and "/jpeg", with no authentication, Basic or Digest. The JPEG payloader's packet
# size (--mtu) and the JPEG quality can be raised to make interleaved packets of up to 64 KB. It prints the port it listens
# on as one line on stdout once it serves, and runs until it is killed.
import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--auth", choices=["none", "basic", "digest"], default="none")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--realm", default="IP Camera")
    ap.add_argument("--size", default="320x240")
    ap.add_argument("--rate", type=int, default=25)
    ap.add_argument("--mtu", type=int, default=1400)
    ap.add_argument("--quality", type=int, default=80)
    ap.add_argument("--pattern", default="ball")
    args = ap.parse_args()

    Gst.init(None)
    width, height = args.size.split("x")
    source = ("videotestsrc is-live=true pattern=%s ! video/x-raw,format=I420,width=%s,height=%s,framerate=%d/1"
              % (args.pattern, width, height, args.rate))
    pipelines = {
        "/h264": "( %s ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%d threads=1 "
                 "! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=1 )"
                 % (source, args.rate),
        "/jpeg": "( %s ! jpegenc quality=%d ! rtpjpegpay name=pay0 pt=26 mtu=%d )" % (source, args.quality, args.mtu),
    }

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    mounts = server.get_mount_points()
    for path, launch in pipelines.items():
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch)
        factory.set_shared(True)
        factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
        mounts.add_factory(path, factory)

    if args.auth != "none":
        auth = GstRtspServer.RTSPAuth()
        auth.set_realm(args.realm)
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "viewer")
        if args.auth == "basic":
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        else:
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
            auth.add_digest(args.user, args.password, token)
        server.set_auth(auth)
        for path in pipelines:
            permissions = GstRtspServer.RTSPPermissions()
            permissions.add_role("viewer")
            permissions.add_permission_for_role("viewer", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_ACCESS, True)
            permissions.add_permission_for_role("viewer", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, True)
            mounts.match(path)[0].set_permissions(permissions)

    if server.attach(None) == 0:
        print("cannot listen on port %d" % args.port, file=sys.stderr)
        return 1
    print(server.get_bound_port(), flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
