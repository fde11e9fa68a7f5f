-- Each connection is a node booting over and over: the kernel, then the initramfs.
local paths = { "/amd64/vmlinuz", "/amd64/initramfs.xz" }
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", paths[(n % 2) + 1])
end

done = function(summary, latency, requests)
  io.write(string.format("bytes %d usec %d requests %d errors %d\n", summary.bytes, summary.duration,
    summary.requests, summary.errors.connect + summary.errors.read + summary.errors.write +
    summary.errors.status + summary.errors.timeout))
end
