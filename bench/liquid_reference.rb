# Reference timing for bench_liquid: Ruby's Liquid (Debian's ruby-liquid) parsing and rendering the
# chat template of tests/cpp/liquid/data/chat_template.liquid over the same 200-message
# conversation that bench/liquid.cpp builds. Prints the mean time per parse and per render and the
# output length (which must equal bench_liquid's output_bytes counter).
#
#   ruby bench/liquid_reference.rb [seconds per measurement, default 3]
require 'benchmark'
require 'liquid'

TEMPLATE = File.read(File.join(__dir__, '..', 'tests', 'cpp', 'liquid', 'data', 'chat_template.liquid'))

def chat_variables(count)
  messages = [{ 'role' => 'SYSTEM', 'content' => [{ 'type' => 'text', 'data' => 'You are helpful.' }],
                'tool_calls' => [], 'tool_results' => [] }]
  count.times do |i|
    message = { 'content' => [], 'tool_calls' => [], 'tool_results' => [] }
    case i % 4
    when 0
      message['role'] = 'USER'
      message['content'] = [{ 'type' => 'text', 'data' => "Question #{i}: what about ünïcode and \"quotes\"?" },
                            { 'type' => 'image', 'data' => '<image>' }, { 'type' => 'text', 'data' => 'more' }]
    when 1
      message['role'] = 'CHATBOT'
      message['content'] = [{ 'type' => 'thinking', 'data' => "Let me think #{i}." },
                            { 'type' => 'text', 'data' => "Answer #{i}." }]
    when 2
      message['role'] = 'CHATBOT'
      message['content'] = [{ 'type' => 'text', 'data' => 'Calling.' }]
      message['tool_calls'] = ["{\"tool_call_id\": \"#{i}\", \"tool_name\": \"search\", \"parameters\": {\"q\": \"x\"}}"]
    else
      message['role'] = 'TOOL'
      message['tool_results'] = [{ 'tool_call_id' => (i - 1).to_s,
                                   'documents' => ["{\"text\": \"doc #{i}\"}", '{"text": "more"}'] }]
    end
    messages << message
  end
  {
    'available_tools' => [{ 'name' => 'search',
                            'definition' => { 'description' => 'Searches.', 'json_schema' => '{"type": "object"}' } }],
    'documents' => ['{"title": "A", "text": "alpha"}', '{"title": "B", "text": "beta"}'],
    'grounding' => 'enabled', 'platform_instruction_override' => '', 'developer_instruction' => 'Be brief.',
    'json_mode' => false, 'json_schema' => nil, 'messages' => messages, 'response_prefix' => ''
  }
end

# Mean seconds per call of the block, running it for about `budget` seconds.
def mean_time(budget)
  yield # warm up
  count = 0
  started = Process.clock_gettime(Process::CLOCK_MONOTONIC)
  elapsed = 0.0
  while elapsed < budget
    yield
    count += 1
    elapsed = Process.clock_gettime(Process::CLOCK_MONOTONIC) - started
  end
  elapsed / count
end

budget = (ARGV[0] || '3').to_f
variables = chat_variables(200)
template = Liquid::Template.parse(TEMPLATE, error_mode: :strict)
output = template.render!(variables)
parse = mean_time(budget) { Liquid::Template.parse(TEMPLATE, error_mode: :strict) }
render = mean_time(budget) { template.render!(variables) }
puts "ruby #{RUBY_VERSION}, liquid #{Liquid::VERSION}"
puts format('parse:  %.1f us', parse * 1e6)
puts format('render: %.1f us (200 messages, %d output bytes)', render * 1e6, output.bytesize)
