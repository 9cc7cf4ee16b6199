# Renders Liquid templates with Ruby's Liquid, the reference engine of the differential tests.
#
# Reads one JSON object a line from standard input, {"template": text, "data": object}, and writes
# one JSON object a line: {"ok": true, "output": text} or {"ok": false, "error": message}. Templates
# are parsed in strict mode and rendered with render!, strict filters and no resource limits, so
# every parse or render failure is reported instead of being written into the output.
require 'json'
require 'liquid'

STDOUT.sync = true
STDIN.each_line do |line|
  request = JSON.parse(line)
  reply =
    begin
      template = Liquid::Template.parse(request['template'], error_mode: :strict, line_numbers: true)
      output = template.render!(request['data'] || {}, strict_filters: true)
      if output.valid_encoding?
        { 'ok' => true, 'output' => output }
      else
        { 'ok' => false, 'error' => 'output is not valid UTF-8' }
      end
    rescue StandardError, SystemStackError => e
      { 'ok' => false, 'error' => "#{e.class}: #{e.message}".dup.force_encoding('UTF-8').scrub }
    end
  STDOUT.puts(JSON.generate(reply))
end
