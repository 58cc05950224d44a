#!/bin/sh
# A stand-in for pppd in the dial-up tests. It reads the peer file from
# peers/ beside itself and plays what its first word names, writing pppd's
# progress messages the way pppd does with "nodetach logfd 1". It records
# its arguments, the options it was handed and its process id beside itself.
here=$(dirname "$0")
echo $$ > "$here/pid"
printf '%s\n' "$@" > "$here/arguments"
peer=
options=
while [ $# -gt 0 ]; do
    case "$1" in
    call) peer=$2; shift 2 ;;
    file) options=$2; shift 2 ;;
    *) shift ;;
    esac
done
if [ -n "$options" ]; then
    cat "$options" > "$here/options"
fi
behaviour=$(head -n 1 "$here/peers/$peer")
case "$behaviour" in
connect)
    trap 'echo "Connection terminated."; exit 5' TERM
    echo "Serial connection established."
    echo "Using interface ppp0"
    echo "Connect: ppp0 <--> /dev/ttyS0"
    echo "PAP authentication succeeded"
    echo "local  IP address 10.64.64.64"
    echo "remote IP address 10.112.112.112"
    while :; do
        sleep 1 &
        wait $!
    done
    ;;
refused)
    echo "Serial connection established."
    echo "Connect: ppp0 <--> /dev/ttyS0"
    echo "PAP authentication failed"
    exit 19
    ;;
stubborn)
    trap '' TERM
    echo "Serial connection established."
    while :; do
        sleep 1
    done
    ;;
*)
    echo "In file $here/peers/$peer: unrecognized option '$behaviour'"
    exit 2
    ;;
esac
