"""quord: the local agent daemon that Tamsel's shell supervises and its interface talks to."""

VERSION = "0.4.32"
PROTOCOL = "tamsel.quord/1"
SERVICE = "quord"
