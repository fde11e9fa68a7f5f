-- PUT /api/v1/config with the body in BODY_FILE and, when TOKEN is set, the bearer token.
wrk.method = "PUT"
local f = assert(io.open(os.getenv("BODY_FILE"), "rb"))
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/json"
local token = os.getenv("TOKEN")
if token and token ~= "" then
  wrk.headers["Authorization"] = "Bearer " .. token
end

-- Any answer but 200 means the run measured something else: report it.
local bad = 0
function response(status, headers, body)
  if status ~= 200 then bad = bad + 1 end
end
function done(summary, latency, requests)
  if bad > 0 then io.stderr:write("non-200 answers: " .. bad .. "\n") end
end
