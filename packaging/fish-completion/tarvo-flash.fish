# fish completion for tarvo-flash: the long options of `tarvo-flash --help`,
# the same list as the bash and zsh completions (a test holds each of them
# to the programme's help; --trace[=LEVEL] is offered bare, its level goes
# after "=" only). Values: --image, --log, --trace-file, --slots, --job and
# --serve-token-file complete file names, --port the adapters' ports; the other values (addresses, serial
# numbers, ...) are the operator's to type, and so is the unit address.

function __tarvo_flash_ports
    for port in /dev/ttyUSB* /dev/serial/by-id/*
        test -e $port; and echo $port
    end
end

complete -c tarvo-flash -f
complete -c tarvo-flash -l serial -x -d 'The adapter with this serial number'
complete -c tarvo-flash -l description -x -d 'The adapter with this description'
complete -c tarvo-flash -l port -x -a '(__tarvo_flash_ports)' -d 'The adapter at this port'
complete -c tarvo-flash -l index -x -d 'The adapter at this position of --list'
complete -c tarvo-flash -l location -x -d 'The adapter at this USB place'
complete -c tarvo-flash -l all -d 'Every adapter found, all at once'
complete -c tarvo-flash -l slots -r -F -d 'The slots of this map, all at once'
complete -c tarvo-flash -l wait -d 'Wait for the adapters to appear (--wait=SECONDS: at most so long)'
complete -c tarvo-flash -l address -x -d "The unit's bus address"
complete -c tarvo-flash -l image -r -F -d 'Flash this release file'
complete -c tarvo-flash -l hw-reset -d 'Enter the bootloader by a reset pulse on RTS'
complete -c tarvo-flash -l deadline -x -d 'End the run after this many seconds'
complete -c tarvo-flash -l batch -d 'No Enter prompt at the end'
complete -c tarvo-flash -l json -d "The run's events as JSON lines"
complete -c tarvo-flash -l log -r -F -d 'Append a JSON record of the run to this file'
complete -c tarvo-flash -l tag -x -d "Add KEY=VALUE to the record's tags"
complete -c tarvo-flash -l expect-sha256 -x -d 'Refuse any image with another SHA-256'
complete -c tarvo-flash -l job -r -F -d 'Take the run from this JSON job file'
complete -c tarvo-flash -l station -d "An operator's loop at a fixture (--station=plug: flash units as they are plugged in)"
complete -c tarvo-flash -l serve -d 'A live page and an HTTP API (--serve=IP:PORT; default 127.0.0.1:8470)'
complete -c tarvo-flash -l serve-token-file -r -F -d 'The token that starting and stopping over HTTP need'
complete -c tarvo-flash -l trace -d 'Write traces (--trace=LEVEL: levels 1 to LEVEL)'
complete -c tarvo-flash -l trace-file -r -F -d 'Append the traces to this file'
complete -c tarvo-flash -l list -d 'List the adapters and exit'
complete -c tarvo-flash -l version -d 'Show the versions and exit'
complete -c tarvo-flash -l help -d 'Show the options and exit'
