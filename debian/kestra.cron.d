# /etc/cron.d/kestra: runs the Kestra UUCP <-> FidoNet gateway every 15 minutes, as user
# uucp, on systems without systemd. Where systemd runs, the timer kestra.timer does the same
# ("systemctl enable --now kestra.timer") and this line does nothing, so the two never run
# together. To enable it, remove the "#" in front of the line. See kestra(8).
#
#*/15 * * * *	uucp	test -e /run/systemd/system || { test -x /usr/bin/kestra && cd /var/lib/kestra && /usr/bin/kestra -c /etc/kestra/kestra.cfg -k toss scan; }
